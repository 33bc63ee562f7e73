/*
 * Makes, reads, writes and hashes 16-byte identifiers. Parsing and writing share one layout, two
 * hex digits a byte with the same four dashes, so written text parses back to the same bytes. A
 * failing random source throws, while malformed text gives no value.
 */
#include "platform/uuid.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/hex_digit.h"

namespace zantoro {

namespace {

bool isDashPosition(size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

}  // namespace

Uuid Uuid::random() {
    Uuid uuid;
    size_t filled = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the rest is requested
    // until all 16 are filled.
    while (filled < uuid.bytes.size()) {
        ssize_t got = getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, "getrandom");
        }
        filled += static_cast<size_t>(got);
    }
    // Only the upper four bits change: 0xFF becomes 0x4F.
    uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
    uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid uuid;
    size_t byteIndex = 0;
    for (size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexDigitValue(text[i]);
        // A pair must not run past the end or over a dash; "3F" gives 3 * 16 + 15 = 63.
        int low = i + 1 < text.size() && !isDashPosition(i + 1) ? hexDigitValue(text[i + 1]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes[byteIndex++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
    }
    if (byteIndex != 16) return std::nullopt;
    return uuid;
}

std::string Uuid::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Before byte 6 stand 12 digits and one dash, which puts its dash at index 13, where
        // parsing expects it.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace zantoro

std::size_t std::hash<zantoro::Uuid>::operator()(const zantoro::Uuid& uuid) const noexcept {
    // FNV-1a over the bytes: random identifiers need no stronger mixing.
    uint64_t hash = 1469598103934665603ULL;
    for (uint8_t b : uuid.bytes) {
        hash ^= b;
        hash *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
}
