#pragma once

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "localization/app_localization.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"

namespace zantoro::e2e {

// The process's QApplication on the platform the environment names (xcb under xvfb-run).
QApplication& application();

// Runs the event loop until `condition` holds or `limit` passes; true when it held.
bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

ResourceBundle testBundle();

// A few seconds of a stereo tone with some noise, written as a float WAV.
void writeSong(const std::filesystem::path& file, double seconds, double frequency);

// Processes whose parent is `parent` and whose program name is `name` ("ffmpeg").
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name);

bool isEmptyFolder(const std::filesystem::path& folder);

// Entries named "ZantoroDecode-*" in `folder`.
std::vector<std::filesystem::path> decodeFoldersIn(const std::filesystem::path& folder);

}  // namespace zantoro::e2e
