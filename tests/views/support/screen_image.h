#pragma once

#include <QBackingStore>
#include <QColor>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace zantoro::testing {

// What the window shows now: its backing store, as the platform was last handed it.
inline QImage onScreen(QWidget* window) {
    QPaintDevice* device = window->backingStore()->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) return {};
    return static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
}

// The first pixel that differs outside `skip`, or an empty string. One level
// is allowed: Qt's gradients differ by that between a paint on screen and a render of the same widget.
inline std::string firstDifference(const QImage& shown, const QImage& expected, const QRegion& skip) {
    if (shown.size() != expected.size()) return "sizes differ";
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
               std::abs(qBlue(a) - qBlue(b)) <= 1;
    };
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (skip.contains(QPoint(x, y)) || near(shown.pixel(x, y), expected.pixel(x, y))) continue;
            return "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                   QColor(shown.pixel(x, y)).name().toStdString() + " not " +
                   QColor(expected.pixel(x, y)).name().toStdString();
        }
    }
    return {};
}

}  // namespace zantoro::testing
