#pragma once

// The small information button beside a control's title. It opens a popover with a longer explanation
// (the platform targets); with no text it draws nothing and takes no space.
#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

namespace zantoro::views {

// A floating panel with text, closed by clicking outside it (or calling close()).
class StudioPopover : public QFrame {
    Q_OBJECT
public:
    explicit StudioPopover(QWidget* anchor);
    // Places the panel beside the anchor: after its trailing edge (arrow on the panel's leading side) or
    // at its bottom edge (under it, above it when the screen has no room below), kept on the anchor's
    // screen.
    enum class Edge { trailing, bottom };
    void showBeside(QWidget* anchor, Edge edge);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followLookOf(const QWidget* anchor);
};

class PlatformHelpBadge : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlatformHelpBadge(QWidget* parent = nullptr);
    void setHelpText(const QString& text);
    QString helpText() const { return helpText_; }
    bool isPresented() const { return popover_ && popover_->isVisible(); }
    StudioPopover* popover() const { return popover_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void toggle();
    QString helpText_;
    QPointer<StudioPopover> popover_;
    qint64 closedAtMs_ = 0;
};

}  // namespace zantoro::views
