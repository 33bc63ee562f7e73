#pragma once

// The right-hand column: master-version picker, the reset button (which floats as a card once the
// controls scroll under it), and the scrolling card of settings toolbar, delivery presets, loudness,
// true-peak menu, peak pills and the twelve tone sliders. It shows plain values and reports every change
// through InspectorActions; it keeps no copy of the settings.
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "model/mastering_options.h"
#include "runtime/clock.h"
#include "runtime/scheduler.h"
#include "views/inspector/inspector_texts.h"

class QScrollArea;
class QAbstractButton;

namespace zantoro::views {

class StudioSlider;
class TruePeakCeilingRow;
class ControlsUtilityToolbar;
class PeakPillsView;
class DynamicsStylePickerView;
class DeliveryPresetGridView;
class InspectorResetRow;

struct InspectorValues {
    MasteringOptions options;
    // The selected track's rendered options, else the defaults: the reset values and the strength reference.
    MasteringOptions resetOptions = MasteringOptions::defaultOptions();
    bool canEditMasteringSettings = false;
    bool controlsDifferFromRenderedMaster = false;
    VersionPickerValues versions;  // isEnabled: a track is selected, has mastered audio and is not busy
    double clipperShaveDb = 0;
    double limiterGainReductionDb = 0;
};

struct InspectorActions {
    std::function<void(double MasteringOptions::*, double)> setMasteringOption;
    std::function<void(double)> setAmbienceDepth;
    std::function<void()> commitMasteringControlChange;
    std::function<void(MasteringDeliveryPreset)> applyDeliveryPreset;
    std::function<void(DynamicsStyle)> selectMasterVersion;
    std::function<void()> resetControls;
    std::function<void()> copySettings, pasteSettings, savePreset, openPreset;
};

class InspectorView : public QWidget {
    Q_OBJECT
public:
    InspectorView(const Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);

    void setActions(InspectorActions actions) { actions_ = std::move(actions); }
    void setValues(const InspectorValues& values);
    const InspectorValues& values() const { return values_; }
    // The per-tick part: the limiter and clipper readings of the player.
    void setPeakReadings(double clipperShaveDb, double limiterGainReductionDb);

    // Parts, for tests and the gallery.
    StudioSlider* slider(double MasteringOptions::*field) const;
    const std::vector<StudioSlider*>& sliders() const { return sliders_; }
    TruePeakCeilingRow* truePeakRow() const { return truePeak_; }
    ControlsUtilityToolbar* toolbar() const { return toolbar_; }
    PeakPillsView* peakPills() const { return pills_; }
    DynamicsStylePickerView* versionPicker() const { return picker_; }
    DeliveryPresetGridView* presetGrid() const { return presets_; }
    QAbstractButton* resetButton() const;
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* controlGroup() const { return group_; }
    // Laid over the control rows while they cannot be edited (hidden otherwise).
    QWidget* controlGroupDim() const { return dim_; }
    bool isScrolled() const { return scrolled_; }
    // Jumps running transitions to their end (gallery shots).
    void finishAnimations();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setScrolled(bool scrolled);
    void applyResetRowInset();
    void fitContent();
    QWidget* content_ = nullptr;
    InspectorValues values_;
    InspectorActions actions_;
    DynamicsStylePickerView* picker_ = nullptr;
    InspectorResetRow* resetRow_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    ControlsUtilityToolbar* toolbar_ = nullptr;
    QWidget* group_ = nullptr;
    QWidget* dim_ = nullptr;
    DeliveryPresetGridView* presets_ = nullptr;
    TruePeakCeilingRow* truePeak_ = nullptr;
    PeakPillsView* pills_ = nullptr;
    std::vector<StudioSlider*> sliders_;
    bool scrolled_ = false;
};

}  // namespace zantoro::views
