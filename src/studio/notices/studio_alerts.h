#pragma once

// studio/notices: what the user is told (the banner that comes and goes, the alerts that wait for an
// answer), on the store.

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "model/notice_records.h"
#include "platform/uuid.h"
#include "runtime/debounced_task.h"
#include "runtime/scheduler.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// The studio's banner and alerts, published in the store (`banner`, `presentedError`). Units tell the user
// through their Events; the view model hands those to this unit. Main thread only.
//
// Only one alert is on screen at a time. An alert that must be seen (a song that could not be saved) says
// so before anything else: while it is shown, a newer alert waits and follows when it is dismissed; an
// alert it replaces waits too, unless it says the same (`replacesShownAlert`). Views dismiss an alert by
// clearing the store's `presentedError`.
class StudioAlerts {
public:
    static constexpr std::chrono::milliseconds kBannerLifetime{2600};

    struct Dependencies {
        StudioStore& store;
        Scheduler& scheduler;
        StudioTextLookup text;
    };
    // Observes the store's alert from here on: made before anything else observes it.
    explicit StudioAlerts(Dependencies dependencies);
    StudioAlerts(const StudioAlerts&) = delete;
    StudioAlerts& operator=(const StudioAlerts&) = delete;

    // Shows the banner for kBannerLifetime; a newer banner's timer replaces the older one's.
    void showBanner(BannerMessage message);
    void dismissBanner();
    // An alert like any other: it waits while one that must be seen is shown.
    void present(UserFacingError alert);
    void presentAlertThatMustBeSeen(UserFacingError alert, bool replacesShownAlert = false);
    // An alert that must be seen and never replaces the one on screen: it waits behind it and behind every
    // alert already waiting, so several told together are read in the order they were told.
    void presentInTurn(UserFacingError alert);
    // One alert for what the restore could not read: manifests set aside (and whether the backup's songs
    // are shown instead), songs carried unread; then, once that one is dismissed, the audio folder that
    // could not be listed, if any.
    void tellUserAboutRestoreProblems(const std::vector<std::filesystem::path>& setAsideManifests,
                                      bool restoredFromBackup, size_t unreadableSongs,
                                      const std::optional<std::filesystem::path>& unlistableAudioFolder);

private:
    void presentedErrorDidSet(const std::optional<UserFacingError>& old);
    bool mustBeSeen(const UserFacingError& alert) const;
    // Shows an alert the queue chose, without queueing again.
    void arrange(UserFacingError alert);

    StudioStore& store_;
    StudioTextLookup text_;
    DebouncedTask bannerTask_;
    std::vector<Uuid> alertsThatMustBeSeen_;
    std::deque<UserFacingError> waitingAlerts_;
    bool arrangingAlerts_ = false;
};

}  // namespace zantoro
