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
#include "studio/library/studio_records.h"
#include "views/look/action_buttons.h"
#include "views/look/studio_look.h"
#include "views/stage/stage_controls.h"
#include "views/stage/track_notes.h"
#include "views/waveform/waveform_deck.h"

namespace zantoro::views {

class ArtworkTile;
class StudioLabel;

// The hero card's export button: the primary look, with a spinner and "Exporting…" while an export runs.
class ExportActionButton : public StudioActionButton {
    Q_OBJECT
public:
    explicit ExportActionButton(QWidget* parent = nullptr);
    void setExporting(bool exporting);
    bool isExporting() const { return exporting_; }
    // Whether the spinner turns; a spinner under the export's own overlay stands still.
    void setSpinnerRunning(bool running);
    bool isSpinnerRunning() const { return spinnerTimer_ != 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void applySpinner();
    bool exporting_ = false;
    bool spinnerWanted_ = true;
    int spinnerTimer_ = 0;
    int phase_ = 0;
};

struct HeroCardValues {
    MasterTrack track;
    std::optional<std::string> playbackFormatLabel;  // audioFormatSummary of the resident clip
    PlaybackLevelMeters levelMeters;
    bool canDownload = false;
    bool isExporting = false;
    // The export's overlay covers the studio (its scrim over this card): nothing under it animates.
    bool isUnderExportOverlay = false;
    // The master of the selected version could not reach its loudness target (the ceiling limits it).
    std::optional<MasterLoudnessShortfall> loudnessShortfall;
};

// "Reached -8.0 LUFS (target -7.0): the true-peak ceiling limits it", numbers kept left to right in a
// right-to-left window.
std::string loudnessShortfallText(const MasterLoudnessShortfall& shortfall, bool rightToLeft);

struct HeroCardActions {
    std::function<void()> download;
    std::function<void(const std::string&, const Uuid&)> saveNotes;
    // Unsaved notes, per song.
    TrackNotesDraftStore notesDrafts;
};

class HeroTrackCard : public StudioCard {
    Q_OBJECT
public:
    explicit HeroTrackCard(QWidget* parent = nullptr);
    void setValues(const HeroCardValues& values);
    void setMeters(const PlaybackLevelMeters& meters);
    void setActions(HeroCardActions actions);

    StudioLabel* nameLabel() const { return name_; }
    ExportActionButton* exportButton() const { return export_; }
    TrackNotesButton* notesButton() const { return notes_; }
    LiveLevelMeterView* meters() const { return meters_; }
    QString factText(int index) const;                           // duration, format, size
    StudioLabel* loudnessNote() const { return loudnessNote_; }  // hidden when the target was reached

private:
    HeroCardActions actions_;
    ArtworkTile* artwork_ = nullptr;
    StudioLabel* name_ = nullptr;
    Qt::LayoutDirection nameDirection_ = Qt::LayoutDirectionAuto;
    TrackNotesButton* notes_ = nullptr;
    ExportActionButton* export_ = nullptr;
    StudioLabel* facts_[3] = {};
    StudioLabel* loudnessNote_ = nullptr;
    LiveLevelMeterView* meters_ = nullptr;
};

struct DeckCardValues {
    // What is heard; `pendingPreviewSource`: a switch asked for whose audio is still being read.
    PreviewSource previewSource = PreviewSource::original;
    std::optional<PreviewSource> pendingPreviewSource;
    bool masteredAvailable = false;  // the selected track has its original audio
    bool loudnessMatchEnabled = false;
    TransportState transport;
    WaveformDeckState deck;
};

struct DeckCardActions {
    std::function<void(PreviewSource)> selectPreviewSource;
    std::function<void(bool)> setLoudnessMatch;
    TransportActions transport;
    WaveformDeckCallbacks deck;
};

class DeckCard : public StudioCard {
    Q_OBJECT
public:
    explicit DeckCard(QWidget* parent = nullptr);
    void setValues(const DeckCardValues& values);
    void setActions(DeckCardActions actions);

    PreviewSourcePicker* picker() const { return picker_; }
    StudioSwitch* loudnessMatch() const { return loudnessMatch_; }
    TransportBar* transport() const { return transport_; }
    WaveformDeck* deck() const { return deck_; }

private:
    DeckCardActions actions_;
    PreviewSourcePicker* picker_ = nullptr;
    StudioSwitch* loudnessMatch_ = nullptr;
    WaveformDeck* deck_ = nullptr;
    TransportBar* transport_ = nullptr;
};

}  // namespace zantoro::views
