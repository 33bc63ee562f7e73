#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "localization/app_language.h"

namespace zantoro {

class AppLocalization;

// The interface language the views follow. Main thread only; observers are told of every change of
// `selectedLanguageID` (assigning the same id again tells no one).
class AppLanguageStore {
public:
    using Observer = std::function<void(const std::string& selectedLanguageID)>;
    using ObserverID = uint64_t;

    explicit AppLanguageStore(std::string selectedLanguageID);

    const std::string& selectedLanguageID() const { return selectedLanguageID_; }
    void setSelectedLanguageID(std::string id);

    // The selected language's direction; leftToRight for an id not in the list.
    AppLanguageTextDirection textDirection() const;

    // The language menu: makes the language current and stored as the user's choice, then selects the id
    // actually used. Returns that id.
    std::string chooseLanguage(AppLocalization& localization, std::string_view identifier);

    ObserverID addObserver(Observer observer);
    void removeObserver(ObserverID id);

private:
    std::string selectedLanguageID_;
    std::vector<std::pair<ObserverID, Observer>> observers_;
    ObserverID nextObserverID_ = 1;
};

}  // namespace zantoro
