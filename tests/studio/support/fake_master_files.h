#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "studio/library/library_folders.h"
#include "studio/library/serial_work_queue.h"
#include "studio/render/rendered_master_store.h"
#include "studio/store/studio_store.h"

namespace zantoro::test {

// The library's master files for tests of the render unit and those above it: nothing reaches the disk.
// Each write is recorded (its path in the library's audio folder) and fails as a full disk does while
// `fails` is set.
struct FakeMasterFiles {
    RenderedMasterStore::WriteFile write() {
        return [this](const Float32AudioClip&, const LibraryFolders& folders, const std::string& filename) {
            written.push_back(folders.audioDirectory() / filename);
            return fails ? std::optional<std::string>("No space left on device") : std::nullopt;
        };
    }
    // The names of the files written, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& path : written) result.push_back(path.filename().string());
        return result;
    }

    bool fails = false;
    std::vector<std::filesystem::path> written;
};

// A library under "/library"; nothing is made there.
inline LibraryFolders fakeLibraryFolders() {
    return LibraryFolders([](std::string_view folder) { return std::filesystem::path("/library") / folder; },
                          std::nullopt);
}

// The library's master store on `store`, writing through `files` on `audioQueue`.
inline std::unique_ptr<RenderedMasterStore> makeRenderedMasterStore(
    Runtime& runtime, StudioStore& store, SerialWorkQueue& audioQueue, FakeMasterFiles& files,
    RenderedMasterStore::Events events = {}, StudioDiagnostics diagnostics = {},
    LibraryFolders folders = fakeLibraryFolders()) {
    return std::make_unique<RenderedMasterStore>(
        RenderedMasterStore::Dependencies{.runtime = runtime,
                                          .store = store,
                                          .folders = std::move(folders),
                                          .audioQueue = audioQueue,
                                          .diagnostics = std::move(diagnostics),
                                          .writeFile = files.write()},
        std::move(events));
}

}  // namespace zantoro::test
