/*
 * Answers a check for updates with a message, asking for its parent window at each check; without
 * a function to ask, the parent is null.
 */
#include "app/package_manager_update_service.h"

#include "app/support_services.h"

namespace zantoro {

PackageManagerUpdateService::PackageManagerUpdateService(std::function<QWidget*()> parent,
                                                         AppLocalization& localization)
    : parent_(std::move(parent)), localization_(localization) {}

void PackageManagerUpdateService::checkForUpdates() {
    showUpdateInformation(parent_ ? parent_() : nullptr, localization_);
}

}  // namespace zantoro
