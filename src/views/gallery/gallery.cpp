/*
 * Keeps the registered shots in a function-local static, so registrations running during static
 * initialisation in other files find the list already constructed.
 */
#include "views/gallery/gallery.h"

namespace zantoro::gallery {

std::vector<Shot>& shots() {
  static std::vector<Shot> all;
  return all;
}

ShotRegistration::ShotRegistration(std::string name, std::function<QImage(const ShotContext&)> render,
                                   std::vector<std::string> extraLanguages) {
  shots().push_back(Shot{std::move(name), std::move(render), std::move(extraLanguages)});
}

}  // namespace zantoro::gallery
