/*
 * Resolves a spec's key into text when the banner is made and copies the symbol name out of its
 * view.
 */
#include "studio/mastering/banner_spec.h"

namespace zantoro {

BannerMessage makeBanner(const BannerSpec& spec, const AppLocalization& localization,
                         const TextArguments& arguments) {
    BannerMessage banner;
    banner.text = localization.text(spec.key, arguments);
    banner.systemImage = std::string(spec.systemImage);
    return banner;
}

}  // namespace zantoro
