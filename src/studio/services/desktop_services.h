#pragma once

#include <filesystem>
#include <string>

namespace zantoro {

// Hands things to the desktop: a web or mail address to the user's browser or mail program, a file to the
// file manager (shown selected in its folder). openUrl() is false when nothing could be launched (on Linux
// it is true as soon as a launcher ran). Main thread.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    virtual bool openUrl(const std::string& url) = 0;
    virtual void revealFile(const std::filesystem::path& file) = 0;
};

}  // namespace zantoro
