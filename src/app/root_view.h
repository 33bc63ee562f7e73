#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "app/root_layout_metrics.h"
#include "app/root_view_content.h"
#include "platform/uuid.h"

#include <QMessageBox>

namespace zantoro {

class AppLocalization;
class StudioShellModel;

// The content of the studio window: the background, the library sidebar, the main stage and the
// inspector side by side (spacing, paddings and column widths step with the width), the toast at the
// bottom and the export overlay above everything, and the alert for the view model's errors. In a
// right-to-left language the columns are mirrored (the sidebar on the right).
class MasteringStudioRootView final : public QWidget {
    Q_OBJECT
public:
    MasteringStudioRootView(StudioShellModel& model, AppLocalization& localization, RootViewContent content,
                            QWidget* parent = nullptr);
    ~MasteringStudioRootView() override;

    // Discards every region's widget and makes them anew (after a language change).
    void rebuildContent();
    // Replaces the factories and rebuilds.
    void setContent(RootViewContent content);

    // Shows the view model's current error, or closes the alert when there is none. Called whenever the
    // view model's error changes; the alert clears the error when it is dismissed.
    void refreshAlert();
    QMessageBox* alert() const { return alert_; }

    RootLayoutMetrics metrics() const { return rootLayoutMetrics(width()); }

    QWidget* background() const { return background_; }
    QWidget* sidebar() const { return sidebar_; }
    QWidget* stage() const { return stage_; }
    QWidget* inspector() const { return inspector_; }
    QWidget* toast() const { return toast_; }
    QWidget* overlay() const { return overlay_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override { return {1560, 960}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutContent();
    QWidget* make(const RootViewContent::Factory& factory);

    StudioShellModel& model_;
    AppLocalization& localization_;
    RootViewContent content_;

    QPointer<QWidget> background_, sidebar_, stage_, inspector_, toast_, overlay_;
    QPointer<QMessageBox> alert_;
    std::optional<Uuid> alertErrorID_;
};

}  // namespace zantoro
