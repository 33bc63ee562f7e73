#pragma once

#include <string_view>

#include "localization/app_localization.h"
#include "model/notice_records.h"

namespace zantoro {

// A banner before it is shown: its text key and symbol.
struct BannerSpec {
    std::string_view key;
    std::string_view systemImage;

    bool operator==(const BannerSpec&) const = default;
};
BannerMessage makeBanner(const BannerSpec& spec, const AppLocalization& localization,
                         const TextArguments& arguments = {});

}  // namespace zantoro
