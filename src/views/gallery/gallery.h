#pragma once

// The screenshot gallery: every views module registers the states worth looking at, and
// scripts/screenshots.sh renders them all to PNG files offscreen. A shot renders one widget (or the
// whole window) in the given look and language into an image.
#include <QImage>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace zantoro::gallery {

struct ShotContext {
  bool dark = false;
  std::string languageId = "en";  // the studio's language identifier ("en", "ar", "de", …)
  bool rightToLeft = false;       // follows from the language; given for convenience
  bool image = true;              // false: lay the state out (and inspect it) without making an image
};

struct Shot {
  std::string name;  // file-name safe, e.g. "deck-empty"
  std::function<QImage(const ShotContext&)> render;
  // Languages rendered besides English and Arabic (long texts, other scripts), e.g. {"de", "ja"}.
  std::vector<std::string> extraLanguages = {};
};

// Shots in registration order.
std::vector<Shot>& shots();

struct ShotRegistration {
  ShotRegistration(std::string name, std::function<QImage(const ShotContext&)> render,
                   std::vector<std::string> extraLanguages = {});
};

}  // namespace zantoro::gallery

// Registers a shot from any .cpp file of the views library. The screenshot program links the views
// library whole ($<LINK_LIBRARY:WHOLE_ARCHIVE,zantoro_views>), so registrations in files nothing else
// references are kept.
#define ZANTORO_GALLERY_SHOT(ident, name, fn) \
  static ::zantoro::gallery::ShotRegistration ident##_registration{name, fn}

// The same, also rendered in the given languages: ZANTORO_GALLERY_SHOT_IN(x, "name", ({"de", "ja"}), fn).
#define ZANTORO_GALLERY_SHOT_IN(ident, name, languages, fn) \
  static ::zantoro::gallery::ShotRegistration ident##_registration{name, fn, std::vector<std::string> languages}
