#pragma once

#include <cstddef>

#include "studio/services/clipboard.h"

namespace zantoro {

// The desktop clipboard. Content larger than kMaximumReadBytes is read only as its first
// kMaximumReadBytes + 1 bytes: pasted settings are small, a huge clipboard must not stall the interface,
// and the reader still sees that something too large is there (and says so) rather than nothing.
class QtClipboard final : public Clipboard {
public:
    static constexpr std::size_t kMaximumReadBytes = 1 << 20;

    void write(std::string_view customType, std::string data, std::string plainText) override;
    void writeText(std::string plainText) override;
    std::optional<std::string> read(std::string_view customType) const override;
    std::optional<std::string> readText() const override;
};

}  // namespace zantoro
