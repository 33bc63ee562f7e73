#pragma once

#include <clocale>
#include <string>

namespace zantoro::testing {

// Switches the interface language of the shared text lookup (English after each test).
void setViewLanguage(const std::string& id);

// Puts LC_ALL to a German locale for the scope (as a German desktop would, where printf writes "0,5");
// falls back to the C locale when the machine has none. `active` says which.
class GermanNumberLocale {
public:
    GermanNumberLocale();
    ~GermanNumberLocale();
    bool active = false;

private:
    std::string previous_;
};

}  // namespace zantoro::testing
