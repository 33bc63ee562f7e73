#pragma once

// Renders a widget for a gallery shot: in the shot's language, appearance and direction, over the
// studio's window background, laid out at a given size.
#include <QImage>
#include <QSize>
#include <QWidget>

#include <functional>

#include "views/gallery/gallery.h"

namespace zantoro::views {

// Makes the shot's language current (and the layout direction follow it) before the widget is built.
void prepareShot(const gallery::ShotContext& context);

// Lays `content` out inside a background host of `size` (content inset by `margin`), shows it offscreen,
// lets `settle` adjust it once laid out, and grabs the image (a null image when the context asks for none).
// Takes ownership of content.
QImage renderShot(const gallery::ShotContext& context, QWidget* content, QSize size, int margin = 16,
                  const std::function<void(QWidget*)>& settle = {});

// Called with every shot's host once it is laid out and shown, just before it is grabbed (how the layout
// check looks at each shot); none to stop.
void setShotInspector(std::function<void(QWidget* host)> inspect);

}  // namespace zantoro::views
