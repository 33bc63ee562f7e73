/*
 * Owns the mastering service and the preview player and lends them out, with the shared settings
 * and standard folders, as one dependency bundle.
 */
#include "studio/library/studio_dependencies.h"

#include "platform/fallback_output_device.h"

namespace zantoro {

StudioServices::StudioServices(Runtime runtime)
    : runtime_(runtime),
      service_(std::make_unique<LocalMasteringService>()),
      player_(std::make_unique<AudioPreviewEngine>(FallbackOutputDevice::systemFactory(), runtime.scheduler,
                                                   runtime.clock, SettingsStore::shared(),
                                                   standardOutputDiagnostics())) {}

StudioServices::~StudioServices() = default;

StudioDependencies StudioServices::dependencies() {
    // Service and player are passed by reference, so this object must outlive the returned bundle.
    return StudioDependencies{runtime_, *service_, *player_, SettingsStore::shared(),
                              LibraryFolders::standard()};
}

}  // namespace zantoro
