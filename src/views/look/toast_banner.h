#pragma once

// The notice capsule floated at the bottom of the window: a cyan symbol and the already-localised text.
// At most 520 points wide (narrower when the window is); a long text wraps and the capsule grows.
//
//   auto* toast = new ToastBanner(windowContent);
//   toast->setMessage(QString::fromStdString(banner.text), banner.systemImage);
//   const QSize size = toast->sizeForAvailableWidth(windowContent->width() - 48);
//   toast->setGeometry(QRect(QPoint(x, y), size));   // its shadow is painted by a ShadowUnderlay sibling
#include <QWidget>

#include <string>

namespace zantoro::views {

inline constexpr double kToastMaximumWidth = 520;

class ToastBanner : public QWidget {
    Q_OBJECT
public:
    explicit ToastBanner(QWidget* parent = nullptr);
    void setMessage(const QString& text, std::string systemImage);
    const QString& text() const { return text_; }

    // Width and height of the capsule for the space available (the text wraps inside the maximum).
    QSize sizeForAvailableWidth(int available) const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF textRectFor(double width) const;
    QString text_;
    std::string systemImage_;
    class ShadowUnderlay* shadow_ = nullptr;
};

}  // namespace zantoro::views
