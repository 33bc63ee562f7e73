/*
 * Tests writability by actually creating an empty file, then unlinking it.
 */
#include "platform/write_probe.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "platform/uuid.h"

namespace zantoro {

int probeFileForWriting(const std::filesystem::path& file) {
    // Without O_EXCL, the unlink below could delete a file that already existed.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return errno;
    ::close(descriptor);
    ::unlink(file.c_str());
    return 0;
}

int probeFolderForWriting(const std::filesystem::path& folder) {
    // The random name keeps simultaneous probes from colliding with EEXIST.
    return probeFileForWriting(folder / (".zantoro-write-check-" + Uuid::random().text()));
}

}  // namespace zantoro
