#pragma once

// The cards of the main stage: the hero card of the selected track (artwork, name, notes, export button,
// facts and level meters) and the deck card (preview-source picker, loudness match, the waveform deck and
// the transport bar). They show plain values; actions leave through callbacks.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "model/master_track.h"
#include "preview/preview_loop_range.h"
#include "views/look/studio_look.h"
#include "views/stage/stage_controls.h"

namespace zantoro::views {

class ArtworkTile;
class StudioActionButton;
class StudioLabel;
class StudioSpinner;
class TrackNotesButton;

struct HeroCardValues {
    MasterTrack track;
    std::optional<std::string> playbackFormatLabel;  // audioFormatSummary of the resident clip
    PlaybackLevelMeters levelMeters;
    bool canDownload = false;
    bool isExporting = false;
};

struct HeroCardActions {
    std::function<void()> download;
    std::function<void(const std::string&, const Uuid&)> saveNotes;
};

class HeroTrackCard : public StudioCard {
    Q_OBJECT
public:
    explicit HeroTrackCard(QWidget* parent = nullptr);
    void setValues(const HeroCardValues& values);
    void setMeters(const PlaybackLevelMeters& meters);
    void setActions(HeroCardActions actions);

    StudioLabel* nameLabel() const { return name_; }
    StudioActionButton* exportButton() const { return export_; }
    TrackNotesButton* notesButton() const { return notes_; }
    LiveLevelMeterView* meters() const { return meters_; }
    QString factText(int index) const;  // duration, format, size

private:
    HeroCardActions actions_;
    ArtworkTile* artwork_ = nullptr;
    StudioLabel* name_ = nullptr;
    TrackNotesButton* notes_ = nullptr;
    StudioActionButton* export_ = nullptr;
    StudioSpinner* exportSpinner_ = nullptr;
    StudioLabel* facts_[3] = {};
    LiveLevelMeterView* meters_ = nullptr;
};

struct DeckCardValues {
    PreviewSource previewSource = PreviewSource::original;
    bool masteredAvailable = false;  // the selected track has its original audio
    bool loudnessMatchEnabled = false;
    TransportState transport;
};

struct DeckCardActions {
    std::function<void(PreviewSource)> selectPreviewSource;
    std::function<void(bool)> setLoudnessMatch;
    TransportActions transport;
};

class DeckCard : public StudioCard {
    Q_OBJECT
public:
    explicit DeckCard(QWidget* parent = nullptr);
    void setValues(const DeckCardValues& values);
    void setActions(DeckCardActions actions);
    // The waveform deck sits between the loudness-match row and the transport bar.
    void setDeck(QWidget* deck);

    PreviewSourcePicker* picker() const { return picker_; }
    StudioSwitch* loudnessMatch() const { return loudnessMatch_; }
    TransportBar* transport() const { return transport_; }

private:
    DeckCardActions actions_;
    PreviewSourcePicker* picker_ = nullptr;
    StudioSwitch* loudnessMatch_ = nullptr;
    QWidget* deck_ = nullptr;
    TransportBar* transport_ = nullptr;
};

}  // namespace zantoro::views
