#pragma once

namespace zantoro {

// Software updates. Zantoro never replaces itself: updates come from the package manager (or a feed
// check that only points to a download page). One per process; the view model starts it once.
class UpdateService {
public:
    virtual ~UpdateService() = default;
    // Automatic checks where the distribution channel has them; nothing by default.
    virtual void startAutomaticChecks() = 0;
    // "Check for Updates…": the service says how updates arrive, or what it found.
    virtual void checkForUpdates() = 0;
};

}  // namespace zantoro
