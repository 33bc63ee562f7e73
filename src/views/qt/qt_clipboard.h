#pragma once

#include <cstddef>

#include "studio/services/clipboard.h"

namespace zantoro {

// The desktop clipboard. Reads larger than kMaximumReadBytes answer nothing: pasted settings are small,
// and a huge clipboard must not stall the interface.
class QtClipboard final : public Clipboard {
public:
    static constexpr std::size_t kMaximumReadBytes = 1 << 20;

    void write(std::string_view customType, std::string data, std::string plainText) override;
    void writeText(std::string plainText) override;
    std::optional<std::string> read(std::string_view customType) const override;
    std::optional<std::string> readText() const override;
};

}  // namespace zantoro
