/*
 * Reads /proc/self/smaps to tell how the kernel treats the mapping around an address, chiefly
 * whether huge pages were advised for it.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zantoro {

// The flags the kernel keeps for the mapping that holds `address` ("hg": huge pages advised).
inline std::vector<std::string> mappingFlags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        // Only a header line such as "7f00-7f80 rw-p" parses as two hex numbers around a dash.
        // "AnonHugePages:" begins with the hex digit A, but no dash follows.
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream words(line.substr(8));
            std::vector<std::string> flags;
            for (std::string flag; words >> flag;) flags.push_back(flag);
            return flags;
        }
    }
    // Reached when no mapping holds the address or smaps cannot be read, so hugePagesAdvised()
    // then answers false.
    return {};
}

inline bool hugePagesAdvised(const void* address) {
    for (const std::string& flag : mappingFlags(address))
        if (flag == "hg") return true;
    return false;
}

inline bool kernelHasHugePages() {
    return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
}

}  // namespace zantoro
