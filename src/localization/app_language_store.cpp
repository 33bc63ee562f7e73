/*
 * Keeps the selected language id and tells registered observers when it changes. A choice from the
 * menu goes through AppLocalization first, which settles the id really used, and only then reaches
 * the observers, so those that look up text find the new table in place.
 */
#include "localization/app_language_store.h"

#include <algorithm>

#include "localization/app_localization.h"

namespace zantoro {

AppLanguageStore::AppLanguageStore(std::string selectedLanguageID)
    : selectedLanguageID_(std::move(selectedLanguageID)) {}

void AppLanguageStore::setSelectedLanguageID(std::string id) {
    if (id == selectedLanguageID_) return;
    selectedLanguageID_ = std::move(id);
    // A copy, so an observer may add or remove observers while being told.
    auto observers = observers_;
    for (const auto& [observerID, observer] : observers) {
        // An observer removed earlier in this round is skipped, and one added during it waits for
        // the next change. If an observer selects another language, the inner round finishes first
        // and the rest of this one receives the newest id.
        bool stillRegistered = std::any_of(observers_.begin(), observers_.end(),
                                           [&](const auto& entry) { return entry.first == observerID; });
        if (stillRegistered) observer(selectedLanguageID_);
    }
}

AppLanguageTextDirection AppLanguageStore::textDirection() const {
    const AppLanguage* language = AppLanguage::find(selectedLanguageID_);
    return language ? language->textDirection : AppLanguageTextDirection::leftToRight;
}

std::string AppLanguageStore::chooseLanguage(AppLocalization& localization, std::string_view identifier) {
    std::string id = localization.setLanguage(identifier, /*persist=*/true);
    setSelectedLanguageID(id);
    return id;
}

AppLanguageStore::ObserverID AppLanguageStore::addObserver(Observer observer) {
    // Ids count up and are not handed out again, so the check by id during a round cannot mistake
    // a new observer for a removed one.
    ObserverID id = nextObserverID_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void AppLanguageStore::removeObserver(ObserverID id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace zantoro
