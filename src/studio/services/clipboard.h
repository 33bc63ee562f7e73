#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zantoro {

// The system clipboard. write() replaces its whole content with `data` under a custom type and the same
// or another text as plain text, so other programs can paste the text. Reads return nothing when the
// type is absent. Main thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void write(std::string_view customType, std::string data, std::string plainText) = 0;
    virtual void writeText(std::string plainText) = 0;
    virtual std::optional<std::string> read(std::string_view customType) const = 0;
    virtual std::optional<std::string> readText() const = 0;
};

// The custom type of copied mastering settings.
inline constexpr std::string_view kMasteringSettingsClipboardType =
    "application/x-zantoro-mastering-settings+json";

}  // namespace zantoro
