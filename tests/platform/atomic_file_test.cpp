/*
 * Checks that a file write either replaces the target completely or leaves the old content, and
 * that reads report precise errno values. Each test works in its own temporary folder and
 * afterwards reads the target back or counts the folder's entries, since a leftover temporary file
 * would show up as an extra entry. Failures are provoked with real file system obstacles: a folder
 * in the way, a missing write permission, a missing parent, a FIFO.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/support/child_process_sandbox.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

// Counts direct children only: a folder counts as one entry, whatever it holds.
size_t entryCount(const fs::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

TEST(AtomicFile, WritesAndReplacesWithoutLeavingTemporaries) {
    testing::TemporaryFolder folder;
    fs::path target = folder.path() / "library.json";
    writeFileAtomically(target, "first");
    EXPECT_EQ(readWholeFile(target), "first");
    // The explicit length carries the text past the nul: 6 bytes for "second", 1 for the nul and 8
    // for "with nul" make 15. Built from the literal alone, the string would end after "second".
    writeFileAtomically(target, std::string("second\0with nul", 15));
    EXPECT_EQ(readWholeFile(target), std::string("second\0with nul", 15));
    // Writing nothing still leaves a file, now empty, in place of the old one.
    writeFileAtomically(target, "");
    EXPECT_EQ(readWholeFile(target), "");
    EXPECT_EQ(entryCount(folder.path()), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IRUSR);
    EXPECT_TRUE(info.st_mode & S_IWUSR);
}

// A file written in pieces: text, ranges of another file (larger than the write buffer too), and a range
// the other file does not hold, which adds nothing. A producer that throws leaves the old file.
TEST(AtomicFile, ContentInPiecesAndRangesOfAnotherFile) {
    testing::TemporaryFolder folder;
    const fs::path source = folder.path() / "source.txt";
    std::string large(3 << 20, 'x');
    // Every seventh byte gets a letter that depends on its position (index 7 gives 'h', 14 gives
    // 'o'), so a piece that is copied to the wrong place or twice does not pass as a run of equal
    // bytes.
    for (size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>('a' + i % 26);
    writeFileAtomically(source, "0123456789" + large);
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    const fs::path target = folder.path() / "target.txt";
    writeFileAtomically(target, [&](AtomicFileContent& content) {
        content.append("[");
        // Offset 2, length 3 of the source picks "234"; the ten digits in front put the start of
        // large at offset 10.
        EXPECT_TRUE(content.appendRange(fd, 2, 3));
        content.append("]");
        // From offset 8 the source has two digits and 3 MiB left, far less than the 1 GiB asked
        // for. The refused range must add nothing at all, not even the part that exists, so the
        // size stays at 5 for "[234]".
        EXPECT_FALSE(content.appendRange(fd, 8, 1 << 30));  // beyond its end
        EXPECT_EQ(content.size(), 5u);
        EXPECT_TRUE(content.appendRange(fd, 10, large.size()));
        content.append(std::string(2 << 20, 'y'));
        EXPECT_EQ(content.size(), 5u + large.size() + (2u << 20));
    });
    EXPECT_EQ(readWholeFile(target), "[234]" + large + std::string(2 << 20, 'y'));

    EXPECT_THROW(writeFileAtomically(target,
                                     [&](AtomicFileContent& content) {
                                         // Some content is already appended when the producer
                                         // throws, so this shows that a started write is discarded
                                         // and that the producer's own exception reaches the
                                         // caller.
                                         content.append("partial");
                                         throw std::runtime_error("producer failed");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(readWholeFile(target).substr(0, 5), "[234]");
    ::close(fd);
    // Source and target only; the aborted write left no third entry.
    EXPECT_EQ(entryCount(folder.path()), 2u);
}

TEST(AtomicFile, TargetNamesUpToTheFileNameLimitCanBeWritten) {
    // An exported master may be saved under any name the file system takes; the temporary file's name
    // must fit as well.
    const std::string names[] = {
        std::string(255, 'a'),
        std::string(240, 'b') + ".wav",
        [] {
            // Stops at 250 bytes, since two more would pass 251; with ".wav" the name has 254. The
            // limit counts bytes, not characters.
            std::string name;
            while (name.size() + 2 <= 251) name += "\xC3\xA9";  // é, two bytes each
            return name + ".wav";
        }(),
    };
    for (const auto& name : names) {
        testing::TemporaryFolder folder;
        const fs::path target = folder.path() / name;
        ASSERT_NO_THROW(writeFileAtomically(target, "first")) << name.size();
        // The second write goes over an existing file, so both creating and replacing are tried
        // with each name.
        ASSERT_NO_THROW(writeFileAtomically(target, "second")) << name.size();
        EXPECT_EQ(readWholeFile(target), "second");
        EXPECT_EQ(entryCount(folder.path()), 1u);
    }
}

TEST(AtomicFile, FailedReplaceKeepsOldContentAndCleansUp) {
    testing::TemporaryFolder folder;
    // A folder in the way makes the final rename fail after the temporary file was written.
    fs::path blocked = folder.path() / "blocked";
    // The inner folder keeps blocked from being empty and later proves that its content was not
    // touched.
    fs::create_directories(blocked / "inside");
    try {
        writeFileAtomically(blocked, "new");
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "POSIX");
        EXPECT_NE(error.code, 0);
    }
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(entryCount(folder.path()), 1u) << "temporary file left behind";
}

TEST(AtomicFile, FailedCreateKeepsOldFile) {
    testing::TemporaryFolder folder;
    fs::path target = folder.path() / "settings.json";
    writeFileAtomically(target, "old");
    // A folder the writer may not change (root may change every folder: the write runs unprivileged).
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    const testing::ChildRun run = testing::runAsUnprivilegedUser([&] {
        EXPECT_THROW(writeFileAtomically(target, "new"), Error);
        EXPECT_EQ(readWholeFile(target), "old");
    });
    // Write permission has to come back before the folder can be emptied and removed.
    fs::permissions(folder.path(), fs::perms::owner_all);
    EXPECT_NE(run, testing::ChildRun::failed);
    EXPECT_EQ(readWholeFile(target), "old");
    EXPECT_EQ(entryCount(folder.path()), 1u);
    try {
        // The parent does not exist and is not created on the way, hence ENOENT.
        writeFileAtomically(folder.path() / "missing" / "file", "x");
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "POSIX");
        EXPECT_EQ(error.code, ENOENT);
    }
}

TEST(AtomicFile, ReadWholeFileErrorsAndLimits) {
    testing::TemporaryFolder folder;
    fs::path file = folder.path() / "data.bin";
    std::string bytes(100000, 'x');
    // A different last byte exposes a read that stops early or fills the end wrongly.
    bytes[99999] = 'y';
    writeFileAtomically(file, bytes);
    EXPECT_EQ(readWholeFile(file), bytes);
    EXPECT_EQ(readWholeFile(file, 100000), bytes);
    try {
        // The limit is inclusive: 100000 bytes pass with a limit of 100000 and fail with 99999.
        readWholeFile(file, 99999);
        FAIL() << "expected EFBIG";
    } catch (const Error& error) {
        EXPECT_EQ(error.code, EFBIG);
    }
    try {
        readWholeFile(folder.path() / "absent");
        FAIL() << "expected ENOENT";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "POSIX");
        EXPECT_EQ(error.code, ENOENT);
    }
    try {
        readWholeFile(folder.path());
        FAIL() << "expected EISDIR";
    } catch (const Error& error) {
        EXPECT_EQ(error.code, EISDIR);
    }
    // A FIFO is refused at once (with no writer, opening it to read would otherwise wait for ever).
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        readWholeFile(fifo);
        FAIL() << "expected EINVAL";
    } catch (const Error& error) {
        EXPECT_EQ(error.code, EINVAL);
    }
}

TEST(AtomicFile, AReplacedFileKeepsItsModeAndTheUmaskIsLeftAlone) {
    testing::TemporaryFolder folder;
    const fs::path file = folder.path() / "library.json";
    // The umask belongs to the whole process, so the old value is kept and put back below.
    const mode_t previousMask = ::umask(027);
    writeFileAtomically(file, "new");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));  // 0644 less the umask
    // 0600 differs from the 0640 a new file would get under this umask, so a replacement that lost
    // the old mode would be noticed.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    writeFileAtomically(file, "again");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    // umask returns the mask it replaces, so this one call restores the old mask and checks that
    // the writes left 027 in force.
    EXPECT_EQ(::umask(previousMask), 027);
    EXPECT_EQ(readWholeFile(file), "again");
}

}  // namespace
}  // namespace zantoro
