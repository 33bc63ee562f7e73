#pragma once

#include <QObject>

#include "studio/services/appearance.h"

class QPalette;

namespace zantoro {

// Tells the studio's Appearance whether the desktop is light or dark, from the application palette's
// window colour, now and whenever the desktop changes its palette or theme.
class QtAppearanceMonitor final : public QObject {
    Q_OBJECT
public:
    explicit QtAppearanceMonitor(Appearance& appearance, QObject* parent = nullptr);

    static ColorScheme schemeOf(const QPalette& palette);
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Appearance& appearance_;
};

}  // namespace zantoro
