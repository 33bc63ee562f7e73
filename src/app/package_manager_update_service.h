#pragma once

#include <functional>

#include "studio/services/update_service.h"

class QWidget;

namespace zantoro {

class AppLocalization;

// Updates on Linux come from the system's package manager; the studio never downloads or replaces itself
// and makes no network checks of its own. "Check for Updates" says so in a short message.
class PackageManagerUpdateService final : public UpdateService {
public:
    PackageManagerUpdateService(std::function<QWidget*()> parent, AppLocalization& localization);

    void startAutomaticChecks() override {}
    void checkForUpdates() override;

private:
    std::function<QWidget*()> parent_;
    AppLocalization& localization_;
};

}  // namespace zantoro
