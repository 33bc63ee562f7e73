#include "views/look/icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QWidget>

#include <array>
#include <map>

namespace zantoro::views {

namespace {

enum class Decoration {
    none,
    filledDisc,  // glyph knocked out of a filled disc (the ".circle.fill" symbols)
    circled,     // glyph inside an outline circle
    badgePlus,   // glyph with a small plus badge at the bottom trailing corner
    badgeMinus,  // glyph with a small minus badge
    slashed,     // glyph crossed out
    emptied,     // the glyph's outer edge alone, as a line: the same shape without what it holds
};

struct IconEntry {
    const char* name;
    char16_t glyph;  // Material Icons code point
    Decoration decoration = Decoration::none;
    bool mirrored = false;  // drawn flipped horizontally (forward from backward)
    // Follows the reading direction: drawn flipped in a right-to-left layout. Only symbols whose
    // drawing reads along a line of text (lists, notes, sound leaving a speaker). Transport symbols
    // keep one drawing, as the waveform they move along reads left to right in every language;
    // circular arrows, clocks, checkmarks and vertical arrows have no reading direction.
    bool followsReadingDirection = false;
};

constexpr bool kReadingDirection = true;

// Symbol name → glyph named by what it shows (see the comment beside each).
constexpr std::array kIcons{
    IconEntry{"arrow.counterclockwise", 0xe042},         // replay
    IconEntry{"arrow.counterclockwise.circle", 0xe8ba},  // settings_backup_restore
    IconEntry{"arrow.counterclockwise.circle.fill", 0xe042, Decoration::filledDisc},
    IconEntry{"arrow.down.circle.fill", 0xf181},   // arrow_circle_down
    IconEntry{"arrow.up.circle.fill", 0xf182},     // arrow_circle_up
    IconEntry{"arrow.up.doc.fill", 0xe9fc},        // upload_file
    IconEntry{"backward.end.fill", 0xe045},        // skip_previous
    IconEntry{"checkmark", 0xe5ca},                // check
    IconEntry{"checkmark.circle.fill", 0xe86c},    // check_circle
    IconEntry{"chevron.up.chevron.down", 0xe5d7},  // unfold_more
    IconEntry{"circle", 0xe836},                   // radio_button_unchecked
    IconEntry{"clock.fill", 0xe924},               // watch_later
    IconEntry{"doc.on.clipboard", 0xe14f},         // content_paste
    IconEntry{"doc.on.clipboard.fill", 0xe14f},
    IconEntry{"doc.on.doc", 0xe14d},  // content_copy
    IconEntry{"doc.on.doc.fill", 0xe14d},
    IconEntry{"envelope.fill", 0xe158},                                                // mail
    IconEntry{"exclamationmark.triangle.fill", 0xe002},                                // warning
    IconEntry{"externaldrive.fill", 0xe1db},                                           // storage
    IconEntry{"folder", 0xe2c8},                                                       // folder_open
    IconEntry{"folder.fill", 0xe2c7},                                                  // folder
    IconEntry{"gobackward", 0xe042},                                                   // replay
    IconEntry{"goforward", 0xe042, Decoration::none, true},                            // replay, mirrored
    IconEntry{"hourglass", 0xe88b},                                                    // hourglass_empty
    IconEntry{"info.circle", 0xe88f},                                                  // info_outline
    IconEntry{"music.note.list", 0xe03d, Decoration::none, false, kReadingDirection},  // queue_music
    IconEntry{"note", 0xf1fc, Decoration::emptied, false, kReadingDirection},          // sticky_note_2, empty
    IconEntry{"note.text", 0xf1fc, Decoration::none, false, kReadingDirection},
    IconEntry{"pause.circle", 0xe036},      // pause_circle_outline
    IconEntry{"pause.fill", 0xe034},        // pause
    IconEntry{"play.fill", 0xe037},         // play_arrow
    IconEntry{"play.slash.fill", 0xef6a},   // play_disabled
    IconEntry{"plus.circle.fill", 0xe147},  // add_circle
    IconEntry{"repeat", 0xe040},            // repeat
    IconEntry{"repeat.circle.fill", 0xe040, Decoration::filledDisc},
    IconEntry{"slider.horizontal.3", 0xe429},                                              // tune
    IconEntry{"sparkles.tv", 0xe65f},                                                      // auto_awesome
    IconEntry{"speaker.wave.2.fill", 0xe050, Decoration::none, false, kReadingDirection},  // volume_up
    IconEntry{"square.and.arrow.down", 0xe171},                                            // save_alt
    IconEntry{"square.and.arrow.down.fill", 0xe171},
    IconEntry{"stop.fill", 0xe047},                     // stop
    IconEntry{"trash", 0xe92e},                         // delete_outline
    IconEntry{"trash.fill", 0xe872},                    // delete
    IconEntry{"tray.and.arrow.down.fill", 0xe168},      // move_to_inbox
    IconEntry{"waveform", 0xe1b8},                      // graphic_eq
    IconEntry{"waveform.and.magnifyingglass", 0xe1d2},  // troubleshoot
    IconEntry{"waveform.badge.plus", 0xe1b8, Decoration::badgePlus},
    IconEntry{"waveform.circle", 0xe1b8, Decoration::circled},
    IconEntry{"waveform.path.badge.minus", 0xe1b8, Decoration::badgeMinus},
    IconEntry{"waveform.path.badge.plus", 0xe1b8, Decoration::badgePlus},
    IconEntry{"waveform.path.ecg", 0xeaa2},  // monitor_heart
    IconEntry{"waveform.slash", 0xe1b8, Decoration::slashed},
    IconEntry{"xmark", 0xe5cd},              // close
    IconEntry{"xmark.circle.fill", 0xe5c9},  // cancel
};

const IconEntry* find(std::string_view name) {
    for (const auto& e : kIcons)
        if (name == e.name) return &e;
    return nullptr;
}

constexpr const char* kFontCandidates[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
    "/usr/local/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};

struct Registry {
    QString fontPath;
    QRawFont font;
    std::map<std::string, QPainterPath, std::less<>> paths;
};

Registry& registry() {
    static Registry r = [] {
        Registry reg;
        for (const char* candidate : kFontCandidates) {
            if (QFile::exists(QString::fromUtf8(candidate))) {
                reg.fontPath = QString::fromUtf8(candidate);
                break;
            }
        }
        return reg;
    }();
    // The raw font needs the GUI application; load it on the first use after one exists.
    if (!r.font.isValid() && !r.fontPath.isEmpty() && QGuiApplication::instance() != nullptr)
        r.font = QRawFont(r.fontPath, kIconBox);
    return r;
}

QPainterPath fallbackPath() {
    QPainterPath ring;
    ring.addEllipse(QPointF(12, 12), 9, 9);
    QPainterPath hole;
    hole.addEllipse(QPointF(12, 12), 7, 7);
    return ring.subtracted(hole);
}

QPainterPath glyphPath(Registry& reg, char16_t codePoint) {
    if (!reg.font.isValid()) return {};
    const QList<quint32> glyphs = reg.font.glyphIndexesForString(QString(QChar(codePoint)));
    if (glyphs.size() != 1 || glyphs.front() == 0) return {};
    QPainterPath path = reg.font.pathForGlyph(glyphs.front());
    // The font draws each icon in its em square above the baseline.
    path.translate(0, reg.font.ascent());
    return path;
}

QPainterPath disc(QPointF centre, double radius) {
    QPainterPath p;
    p.addEllipse(centre, radius, radius);
    return p;
}

QPainterPath scaledAbout(const QPainterPath& path, QPointF centre, double scale) {
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.scale(scale, scale);
    t.translate(-centre.x(), -centre.y());
    return t.map(path);
}

QPainterPath decorate(const QPainterPath& glyph, Decoration decoration) {
    const QPointF centre(12, 12);
    switch (decoration) {
        case Decoration::none:
            return glyph;
        case Decoration::filledDisc:
            return disc(centre, 11).subtracted(scaledAbout(glyph, centre, 0.62));
        case Decoration::circled: {
            QPainterPath ring = disc(centre, 11).subtracted(disc(centre, 9.4));
            return ring.united(scaledAbout(glyph, centre, 0.6));
        }
        case Decoration::badgePlus:
        case Decoration::badgeMinus: {
            const QPointF badgeCentre(18, 18);
            QPainterPath body = scaledAbout(glyph, QPointF(0, 0), 0.86).subtracted(disc(badgeCentre, 6.5));
            QPainterPath sign;
            sign.addRect(QRectF(badgeCentre.x() - 3.2, badgeCentre.y() - 0.9, 6.4, 1.8));
            if (decoration == Decoration::badgePlus)
                sign.addRect(QRectF(badgeCentre.x() - 0.9, badgeCentre.y() - 3.2, 1.8, 6.4));
            return body.united(disc(badgeCentre, 5.2).subtracted(sign.simplified()));
        }
        case Decoration::slashed: {
            QTransform rot;
            rot.translate(12, 12);
            rot.rotate(45);
            QPainterPath gap;
            gap.addRect(QRectF(-14, -2.4, 28, 4.8));
            QPainterPath bar;
            bar.addRect(QRectF(-12.5, -1, 25, 2));
            return glyph.subtracted(rot.map(gap)).united(rot.map(bar));
        }
        case Decoration::emptied: {
            // The largest contour is the outer edge; the others are what the shape holds (lines of text,
            // a folded corner). The line is laid inside the edge, so the icon keeps the glyph's size.
            QPolygonF outer;
            double largest = -1;
            for (const QPolygonF& polygon : glyph.toSubpathPolygons()) {
                const QRectF bounds = polygon.boundingRect();
                if (bounds.width() * bounds.height() > largest) {
                    largest = bounds.width() * bounds.height();
                    outer = polygon;
                }
            }
            QPainterPath edge;
            edge.addPolygon(outer);
            edge.closeSubpath();
            QPainterPathStroker stroker;
            stroker.setWidth(4);
            stroker.setJoinStyle(Qt::MiterJoin);
            return stroker.createStroke(edge).intersected(edge).simplified();
        }
    }
    return glyph;
}

// A painter does not take the direction of the widget it paints: ask the widget, so one kept left to right
// in a right-to-left window (a meter, the waveform) keeps its icons too.
Qt::LayoutDirection paintingDirection(const QPainter& painter) {
    const QPaintDevice* device = painter.device();
    if (device != nullptr && device->devType() == QInternal::Widget)
        return static_cast<const QWidget*>(device)->layoutDirection();
    return painter.layoutDirection();
}

}  // namespace

bool isKnownIcon(std::string_view name) {
    return find(name) != nullptr;
}

const std::vector<std::string>& iconNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& e : kIcons) v.emplace_back(e.name);
        return v;
    }();
    return names;
}

QString iconFontPath() {
    return registry().fontPath;
}

bool iconFollowsReadingDirection(std::string_view name) {
    const IconEntry* entry = find(name);
    return entry != nullptr && entry->followsReadingDirection;
}

QPainterPath iconPath(std::string_view name, Qt::LayoutDirection direction) {
    QPainterPath path = iconPath(name);
    if (direction == Qt::RightToLeft && iconFollowsReadingDirection(name))
        path = QTransform(-1, 0, 0, 1, kIconBox, 0).map(path);
    return path;
}

QPainterPath iconPath(std::string_view name) {
    Registry& reg = registry();
    if (auto it = reg.paths.find(name); it != reg.paths.end()) return it->second;
    QPainterPath path;
    if (const IconEntry* entry = find(name)) {
        QPainterPath glyph = glyphPath(reg, entry->glyph);
        if (!glyph.isEmpty()) {
            path = decorate(glyph, entry->decoration);
            if (entry->mirrored) path = QTransform(-1, 0, 0, 1, kIconBox, 0).map(path);
        }
    }
    if (path.isEmpty()) return fallbackPath();
    reg.paths.emplace(std::string(name), path);
    return path;
}

void paintIcon(QPainter& painter, const QRectF& box, std::string_view name, const QColor& colour) {
    if (box.isEmpty()) return;
    const double side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / kIconBox, side / kIconBox);
    painter.fillPath(iconPath(name, paintingDirection(painter)), colour);
    painter.restore();
}

QPixmap iconPixmap(std::string_view name, int logicalSize, const QColor& colour, double devicePixelRatio,
                   Qt::LayoutDirection direction) {
    const int px = std::max(1, static_cast<int>(std::lround(logicalSize * devicePixelRatio)));
    QPixmap pixmap(px, px);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setLayoutDirection(direction);
    paintIcon(p, QRectF(0, 0, logicalSize, logicalSize), name, colour);
    return pixmap;
}

}  // namespace zantoro::views
