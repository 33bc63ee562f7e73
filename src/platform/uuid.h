#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zantoro {

// A 128-bit identifier. Text is always written upper case ("8-4-4-4-12") and read in either case.
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    // Version 4 (random) identifier from the kernel's random source.
    static Uuid random();
    // Accepts exactly 36 characters: hex digits of either case with dashes at 8, 13, 18 and 23.
    static std::optional<Uuid> parse(std::string_view text);
    std::string text() const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace zantoro

template <>
struct std::hash<zantoro::Uuid> {
    std::size_t operator()(const zantoro::Uuid& uuid) const noexcept;
};
