// The studio as the application builds it, for the benchmarks that drive the real window offscreen: the
// settings and the translations of a temporary root, a fresh library under it, English, and the null
// output paced like a sound card. Made after the QApplication; its members outlive the StudioApplication.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/studio_application.h"
#include "localization/app_localization.h"
#include "platform/null_audio_output_device.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "studio/library/library_folders.h"

namespace zantoro::bench {

struct OffscreenStudioSetup {
    explicit OffscreenStudioSetup(const std::filesystem::path& root)
        : settings(root / "settings.json"),
          localization(ResourceBundle(std::filesystem::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin",
                                      ZANTORO_TEST_RESOURCES),
                       settings) {
        std::filesystem::create_directories(root / "tmp");
        options.localization = &localization;
        options.settings = &settings;
        options.preferredLanguages = std::vector<std::string>{"en"};
        options.folders = LibraryFolders::under(root / "data");
        options.temporaryFolder = root / "tmp";
        options.audioOutput = [] {
            NullAudioOutputDevice::Options device;
            device.mode = NullAudioOutputDevice::Mode::threaded;
            device.pacedToSampleRate = true;
            return std::make_unique<NullAudioOutputDevice>(device);
        };
    }

    SettingsStore settings;
    AppLocalization localization;
    StudioApplication::Options options;
};

}  // namespace zantoro::bench
