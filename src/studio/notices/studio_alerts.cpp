#include "studio/notices/studio_alerts.h"

#include <algorithm>
#include <string>

#include "localization/app_localization.h"

namespace zantoro {

StudioAlerts::StudioAlerts(Dependencies dependencies)
    : store_(dependencies.store), text_(std::move(dependencies.text)), bannerTask_(dependencies.scheduler) {
    if (!text_) text_ = [](std::string_view key) { return std::string(key); };
    store_.presentedError.observeDidSet(
        [this](const std::optional<UserFacingError>& old) { presentedErrorDidSet(old); });
}

void StudioAlerts::showBanner(BannerMessage message) {
    store_.banner = std::move(message);
    // A newer banner's timer replaces the older one's, so the older one never clears it.
    bannerTask_.schedule(kBannerLifetime, [this] { dismissBanner(); });
}

void StudioAlerts::dismissBanner() {
    store_.banner = std::nullopt;
}

void StudioAlerts::present(UserFacingError alert) {
    store_.presentedError = std::move(alert);
}

void StudioAlerts::presentAlertThatMustBeSeen(UserFacingError alert, bool replacesShownAlert) {
    // Replacing the shown alert: it says less than this one (the save's failure, now told with the song it
    // lost), so it neither waits nor stays to be seen.
    if (replacesShownAlert && store_.presentedError.get())
        std::erase(alertsThatMustBeSeen_, store_.presentedError.get()->id);
    alertsThatMustBeSeen_.push_back(alert.id);
    arrangingAlerts_ = replacesShownAlert;
    store_.presentedError = std::move(alert);
    arrangingAlerts_ = false;
}

void StudioAlerts::presentInTurn(UserFacingError alert) {
    if (!store_.presentedError.get()) {
        presentAlertThatMustBeSeen(std::move(alert));
        return;
    }
    alertsThatMustBeSeen_.push_back(alert.id);
    waitingAlerts_.push_back(std::move(alert));
}

bool StudioAlerts::mustBeSeen(const UserFacingError& alert) const {
    return std::find(alertsThatMustBeSeen_.begin(), alertsThatMustBeSeen_.end(), alert.id) !=
           alertsThatMustBeSeen_.end();
}

void StudioAlerts::arrange(UserFacingError alert) {
    arrangingAlerts_ = true;
    store_.presentedError = std::move(alert);
    arrangingAlerts_ = false;
}

void StudioAlerts::presentedErrorDidSet(const std::optional<UserFacingError>& old) {
    if (arrangingAlerts_) return;
    const std::optional<UserFacingError> current = store_.presentedError.get();
    if (old && current && old->id == current->id) return;

    if (old && current) {
        if (mustBeSeen(*old) && !mustBeSeen(*current)) {
            // Replaced before the user saw it: the newer alert waits its turn.
            waitingAlerts_.push_back(*current);
            arrange(*old);
        } else if (mustBeSeen(*current)) {
            // The alert it replaced was never dismissed: it follows.
            waitingAlerts_.push_front(*old);
        }
        return;
    }
    if (old && !current) {
        std::erase(alertsThatMustBeSeen_, old->id);
        if (!waitingAlerts_.empty()) {
            UserFacingError next = std::move(waitingAlerts_.front());
            waitingAlerts_.pop_front();
            arrange(std::move(next));
        }
    }
}

void StudioAlerts::tellUserAboutRestoreProblems(
    const std::vector<std::filesystem::path>& setAsideManifests, bool restoredFromBackup,
    size_t unreadableSongs, const std::optional<std::filesystem::path>& unlistableAudioFolder) {
    std::string message;
    if (!setAsideManifests.empty()) {
        std::string names;
        for (const auto& path : setAsideManifests) names += (names.empty() ? "" : ", ") + path.string();
        // The backup's songs are on screen, or none: the alert says which, and where the damaged file is.
        message =
            AppLocalization::substitute(text_(restoredFromBackup ? "alert.libraryUnreadable.backupLoaded"
                                                                 : "alert.libraryUnreadable.startedEmpty"),
                                        {{"file", names}});
    }
    // Songs stored by another version of the studio are carried unchanged by every save, but not shown.
    if (unreadableSongs > 0)
        message += (message.empty() ? "" : " ") +
                   AppLocalization::substitute(text_("alert.libraryUnreadable.songsKept"),
                                               {{"count", std::to_string(unreadableSongs)}});
    // Both problems are told, one after the other: the second never hides the first.
    if (!message.empty())
        presentInTurn(UserFacingError{Uuid::random(), text_("error.libraryUnreadable.title"), message});
    if (unlistableAudioFolder)
        presentInTurn(
            UserFacingError{Uuid::random(), text_("error.libraryUnreadable.title"),
                            AppLocalization::substitute(text_("alert.libraryUnreadable.audioFolder"),
                                                        {{"folder", unlistableAudioFolder->string()}})});
}

}  // namespace zantoro
