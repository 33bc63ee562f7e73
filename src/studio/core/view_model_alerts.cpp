#include <algorithm>

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

void MasteringStudioViewModel::presentAlertThatMustBeSeen(UserFacingError alert, bool replacesShownAlert) {
    // Replacing the shown alert: it says less than this one (the save's failure, now told with the song it
    // lost), so it neither waits nor stays to be seen.
    if (replacesShownAlert && presentedError.get())
        std::erase(alertsThatMustBeSeen_, presentedError.get()->id);
    alertsThatMustBeSeen_.push_back(alert.id);
    arrangingAlerts_ = replacesShownAlert;
    presentedError = std::move(alert);
    arrangingAlerts_ = false;
}

void MasteringStudioViewModel::presentedErrorDidSet(const std::optional<UserFacingError>& old) {
    if (arrangingAlerts_) return;
    const std::optional<UserFacingError> current = presentedError.get();
    if (old && current && old->id == current->id) return;
    auto mustBeSeen = [this](const UserFacingError& alert) {
        return std::find(alertsThatMustBeSeen_.begin(), alertsThatMustBeSeen_.end(), alert.id) !=
               alertsThatMustBeSeen_.end();
    };
    // Only one alert is on screen at a time; the views show whatever is presented.
    auto present = [this](UserFacingError alert) {
        arrangingAlerts_ = true;
        presentedError = std::move(alert);
        arrangingAlerts_ = false;
    };

    if (old && current) {
        if (mustBeSeen(*old) && !mustBeSeen(*current)) {
            // Replaced before the user saw it: the newer alert waits its turn.
            waitingAlerts_.push_back(*current);
            present(*old);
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
            present(std::move(next));
        }
    }
}

}  // namespace zantoro
