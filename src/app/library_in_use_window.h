#pragma once

#include <optional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace zantoro {

class AppLocalization;
class SettingsStore;

// The small window a start shows when another studio holds the library and takes no files (it is stopped,
// or runs in another login session): started from a file manager, the user would otherwise see nothing
// open at all and not know why. In the interface language, with one OK button.
QMessageBox* makeLibraryInUseWindow(const AppLocalization& localization, QWidget* parent = nullptr);

// Chooses the interface language as a studio start does (nothing is stored) and shows the window until
// the user closes it.
void showLibraryInUseWindow(AppLocalization& localization, SettingsStore& settings,
                            const std::optional<std::vector<std::string>>& preferredLanguages);

}  // namespace zantoro
