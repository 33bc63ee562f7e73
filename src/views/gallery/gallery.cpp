#include "views/gallery/gallery.h"

namespace zantoro::gallery {

std::vector<Shot>& shots() {
  static std::vector<Shot> all;
  return all;
}

ShotRegistration::ShotRegistration(std::string name, std::function<QImage(const ShotContext&)> render) {
  shots().push_back(Shot{std::move(name), std::move(render)});
}

}  // namespace zantoro::gallery
