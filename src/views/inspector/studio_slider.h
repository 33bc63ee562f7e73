#pragma once

// The labelled value control of the mastering inspector: title (with help badge) and value text, a
// capsule track with gradient fill and round thumb, and a subtitle. The pointer is taken at press,
// every drag event and release; writes to the model are throttled (see StudioSliderModel).
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "views/inspector/studio_slider_model.h"

namespace zantoro::views {

class StudioLabel;
class PlatformHelpBadge;
class SliderTrackArea;

class StudioSlider : public QWidget {
    Q_OBJECT
public:
    StudioSlider(const Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
    ~StudioSlider() override;

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    void setHelpText(const QString& help);
    void setRange(double lower, double upper, double step);
    void setResetValue(std::optional<double> value);
    void setCommitInterval(std::chrono::nanoseconds interval) { model_.setCommitInterval(interval); }
    // The value text of the header.
    void setFormat(std::function<std::string(double)> format);
    // The owner's model value; a change reaches the slider's drag logic.
    void setValue(double value);
    double value() const { return value_; }
    // Called with each value the slider writes into the model.
    void setOnValueWritten(std::function<void(double)> write) { onWrite_ = std::move(write); }
    void setOnEditingEnded(std::function<void()> action);

    StudioSliderModel& model() { return model_; }
    const StudioSliderModel& model() const { return model_; }
    QWidget* trackArea() const;
    QString valueText() const;
    StudioLabel* titleLabel() const { return title_; }
    StudioLabel* valueLabel() const { return valueLabel_; }
    StudioLabel* subtitleLabel() const { return subtitle_; }
    PlatformHelpBadge* helpBadge() const { return badge_; }
    // Where a value sits on the track, in the track area's coordinates (mirrored right to left).
    double trackXForValue(double value) const;

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class SliderTrackArea;
    void refreshValueText();
    StudioSliderModel model_;
    double value_ = 0;
    std::function<std::string(double)> format_;
    std::function<void(double)> onWrite_;
    QString title_text_;
    StudioLabel* title_ = nullptr;
    PlatformHelpBadge* badge_ = nullptr;
    StudioLabel* valueLabel_ = nullptr;
    SliderTrackArea* track_ = nullptr;
    StudioLabel* subtitle_ = nullptr;
    std::optional<double> trackValue_;  // the value the track last showed its thumb at
};

}  // namespace zantoro::views
