#include <csignal>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/library/library_restore.h"
#include "studio/library/library_snapshot.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

// Every track of snapshot n is named "n/i", so a manifest mixing two snapshots shows.
std::optional<long> snapshotNumber(const std::vector<std::string>& names) {
    std::optional<long> number;
    for (const auto& name : names) {
        const long n = std::stol(name.substr(0, name.find('/')));
        if (number && *number != n) return -1;
        number = n;
    }
    return number;
}

// The child: writes snapshots 1, 2, 3, ... with audio, reporting each finished one on the pipe.
[[noreturn]] void writeSnapshotsForever(const LibraryFolders& folders, int reportFd) {
    std::vector<MasterTrack> library;
    ClipMap originals;
    ClipMap masters;
    AudioReferenceMap references;
    const std::vector<nlohmann::json> carried;
    const auto clip = test::sineClip(0.5);
    for (long n = 1;; ++n) {
        library.clear();
        references.clear();
        for (int i = 0; i < 6; ++i) {
            MasterTrack track = test::makeTrack(std::to_string(n) + "/" + std::to_string(i));
            track.waveformValues = test::usableOverview(0.25 + 0.01 * i);
            track.rmsWaveformValues = track.waveformValues;
            library.push_back(track);
            references[track.id] = test::makeReference(track);
        }
        // A new track with audio every snapshot, as imports do (no reference yet).
        originals.clear();
        references.erase(library[0].id);
        originals[library[0].id] = clip;
        const auto result = writeLibrarySnapshot(
            {library, library[1].id, originals, masters, references, carried}, folders, true, false, {});
        if (result.status != LibrarySnapshotStatus::written) _exit(3);
        const std::string line = std::to_string(n) + "\n";
        if (write(reportFd, line.data(), line.size()) < 0) _exit(4);
    }
}

// Blocks until the child has reported its first finished snapshot, so every round kills a writer that is
// saving over a whole library. Returns what was read.
std::string firstReport(int fd) {
    std::string text;
    char c;
    while (text.find('\n') == std::string::npos && read(fd, &c, 1) == 1) text.push_back(c);
    return text;
}

long lastReported(int fd, std::string text) {
    char buffer[256];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    long last = 0;
    size_t end = text.rfind('\n');
    if (end != std::string::npos) {
        size_t start = text.rfind('\n', end - 1);
        last = std::stol(text.substr(start == std::string::npos ? 0 : start + 1, end));
    }
    return last;
}

TEST(LibraryCrashConsistency, KilledSavesAlwaysLeaveAWholeLibrary) {
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> runMicroseconds(0, 15000);
    for (int round = 0; round < 30; ++round) {
        test::StudioFolders folders;
        const LibraryFolders libraryFolders = folders.folders();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            writeSnapshotsForever(libraryFolders, fds[1]);
        }
        close(fds[1]);
        const std::string first = firstReport(fds[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(runMicroseconds(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << WEXITSTATUS(status);
        const long reported = lastReported(fds[0], first);
        close(fds[0]);

        const auto state = restoreLibrary(libraryFolders, test::StudioFolders::keys(), folders.diagnostics());
        std::vector<std::string> names;
        for (const auto& track : state.library) names.push_back(track.name);
        SCOPED_TRACE("round " + std::to_string(round) + ", last reported snapshot " +
                     std::to_string(reported));
        ASSERT_GE(reported, 1);
        ASSERT_EQ(names.size(), 6u);
        const auto restored = snapshotNumber(names);
        ASSERT_TRUE(restored);
        // The last finished snapshot, or the one being written when the kill came (done but not yet
        // reported).
        EXPECT_TRUE(*restored == reported || *restored == reported + 1) << "restored snapshot " << *restored;
        EXPECT_EQ(folders.countLines("Zantoro restore failed"), 0u);
        // The backup is whole too.
        if (std::filesystem::exists(folders.backup())) {
            const auto backup = PersistedLibraryManifest::fromFileBytes(readWholeFile(folders.backup()));
            std::vector<std::string> backupNames;
            for (const auto& track : backup.tracks) backupNames.push_back(track.name);
            ASSERT_EQ(backupNames.size(), 6u);
            // The snapshot before the current one, or the current one when the kill came between the
            // backup and the new manifest.
            const auto backedUp = snapshotNumber(backupNames);
            EXPECT_TRUE(backedUp == *restored - 1 || backedUp == *restored)
                << "backup " << backedUp.value_or(-2);
        }
    }
}

}  // namespace
}  // namespace zantoro
