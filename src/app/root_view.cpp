#include "app/root_view.h"

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

#include "app/studio_shell_model.h"
#include "localization/app_localization.h"

namespace zantoro {
namespace {

constexpr int kToastBottomPadding = 26;
// The stage must keep room for the preview-source picker (430) with the deck's padding and the five
// transport buttons; the columns for the hero and deck cards and the sidebar's header, add button and
// support button. Scroll areas inside the views report almost nothing, so the window sets the floor.
constexpr QSize kMinimumStageSize(520, 560);

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

MasteringStudioRootView::MasteringStudioRootView(StudioShellModel& model, AppLocalization& localization,
                                                 RootViewContent content, QWidget* parent)
    : QWidget(parent), model_(model), localization_(localization), content_(std::move(content)) {
    setObjectName(QStringLiteral("rootView"));
    rebuildContent();
}

MasteringStudioRootView::~MasteringStudioRootView() = default;

QWidget* MasteringStudioRootView::make(const RootViewContent::Factory& factory) {
    if (!factory) return nullptr;
    QWidget* widget = factory(this);
    if (!widget) return nullptr;
    if (widget->parentWidget() != this) widget->setParent(this);
    // Minimum sizes of the regions decide the window's; a region changing its own hint re-lays us out.
    widget->installEventFilter(this);
    // A region that showed or hid itself (the toast without a banner) keeps that.
    if (!widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) widget->show();
    return widget;
}

void MasteringStudioRootView::rebuildContent() {
    for (QPointer<QWidget>* region : {&background_, &sidebar_, &stage_, &inspector_, &toast_, &overlay_}) {
        if (*region) {
            (*region)->removeEventFilter(this);
            (*region)->hide();
            (*region)->deleteLater();
        }
        *region = nullptr;
    }
    background_ = make(content_.background);
    sidebar_ = make(content_.sidebar);
    stage_ = make(content_.stage);
    inspector_ = make(content_.inspector);
    toast_ = make(content_.toast);
    overlay_ = make(content_.overlay);
    // Stacking: background at the bottom, then the columns, the toast, the overlay on top.
    if (background_) background_->lower();
    if (toast_) toast_->raise();
    if (overlay_) overlay_->raise();
    updateGeometry();
    layoutContent();
}

void MasteringStudioRootView::setContent(RootViewContent content) {
    content_ = std::move(content);
    rebuildContent();
}

QSize MasteringStudioRootView::minimumSizeHint() const {
    // The narrowest row of the layout table applies below 1220, so it sets the smallest usable window.
    const RootLayoutMetrics narrow = rootLayoutMetrics(0);
    auto minimum = [](const QWidget* widget) {
        if (!widget) return QSize(0, 0);
        return widget->minimumSize().expandedTo(widget->minimumSizeHint().expandedTo(QSize(0, 0)));
    };
    const QSize stage = minimum(stage_).expandedTo(kMinimumStageSize);
    const QSize sidebar = minimum(sidebar_);
    const QSize inspector = minimum(inspector_);
    const int width = 2 * narrow.horizontalPadding + narrow.sidebarWidth + narrow.inspectorWidth +
                      2 * narrow.spacing + stage.width();
    const int height =
        2 * narrow.verticalPadding + std::max({stage.height(), sidebar.height(), inspector.height()});
    return {width, height};
}

void MasteringStudioRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

bool MasteringStudioRootView::event(QEvent* event) {
    // A region's updateGeometry() (the toast's new text) posts its request here, to the parent: the regions
    // are placed by hand, so it is answered by placing them again at their new sizes.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LayoutRequest)
        layoutContent();
    return QWidget::event(event);
}

bool MasteringStudioRootView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
        // A region's size hint changed (the toast's text, a view's minimum): fit again.
        updateGeometry();
        layoutContent();
    }
    return QWidget::eventFilter(watched, event);
}

void MasteringStudioRootView::layoutContent() {
    const QRect bounds = rect();
    const RootLayoutMetrics m = rootLayoutMetrics(bounds.width());
    const Qt::LayoutDirection direction = layoutDirection();
    // Geometry is worked out left to right, then mirrored for a right-to-left language.
    auto place = [&](QWidget* widget, const QRect& logical) {
        if (widget) widget->setGeometry(QStyle::visualRect(direction, bounds, logical));
    };

    if (background_) background_->setGeometry(bounds);

    const int top = m.verticalPadding;
    const int height = std::max(0, bounds.height() - 2 * m.verticalPadding);
    const int left = m.horizontalPadding;
    const int right = bounds.width() - m.horizontalPadding;
    const int stageLeft = left + m.sidebarWidth + m.spacing;
    const int stageRight = right - m.inspectorWidth - m.spacing;
    place(sidebar_, QRect(left, top, m.sidebarWidth, height));
    place(stage_, QRect(stageLeft, top, std::max(0, stageRight - stageLeft), height));
    place(inspector_, QRect(right - m.inspectorWidth, top, m.inspectorWidth, height));

    if (toast_) {
        const int available = std::max(0, bounds.width() - 2 * m.horizontalPadding);
        const QSize hint = toast_->sizeHint();
        const int toastWidth = std::min(available, std::max(0, hint.width()));
        // A wrapping text grows the toast downward from its bottom padding.
        const int toastHeight =
            std::max(0, toast_->hasHeightForWidth() ? toast_->heightForWidth(toastWidth) : hint.height());
        const int x = m.horizontalPadding + (available - toastWidth) / 2;
        place(toast_, QRect(x, bounds.height() - kToastBottomPadding - toastHeight, toastWidth, toastHeight));
    }
    if (overlay_) overlay_->setGeometry(bounds);
}

void MasteringStudioRootView::refreshAlert() {
    std::optional<UserFacingError> error = model_.presentedError();
    if (error && alert_ && alertErrorID_ == error->id) return;

    if (alert_) {
        // Closing it must not clear the error that replaces it.
        QMessageBox* previous = alert_;
        alert_ = nullptr;
        alertErrorID_.reset();
        previous->disconnect(this);
        previous->close();
        previous->deleteLater();
    }
    if (!error) return;

    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("errorAlert"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(qt(error->title));
    box->setText(qt(error->title));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(qt(error->message));
    // The message may quote a file name or a tool's output: never read it as markup.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    QPushButton* ok = box->addButton(qt(localization_.text("common.ok")), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    alert_ = box;
    alertErrorID_ = error->id;
    const Uuid shownID = error->id;
    connect(box, &QMessageBox::finished, this, [this, box, shownID] {
        if (alert_ != box) return;
        alert_ = nullptr;
        alertErrorID_.reset();
        box->deleteLater();
        // Clear only the error this alert showed; a newer one is shown next.
        std::optional<UserFacingError> current = model_.presentedError();
        if (current && current->id == shownID) model_.clearPresentedError();
        refreshAlert();
    });
    box->open();
}

}  // namespace zantoro
