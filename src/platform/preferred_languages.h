#pragma once

#include <string>
#include <vector>

#include "platform/user_folders.h"

namespace zantoro {

// The user's interface languages in preference order, from LANGUAGE (a ':' list), then LC_ALL, LC_MESSAGES
// and LANG. Codesets (".UTF-8") and modifiers ("@latin") are stripped; "C" and "POSIX" and empty entries
// are skipped, and a "C" or "POSIX" locale variable hides the variables of lower precedence (LC_ALL=C
// with LANG=de_DE means the untranslated interface); repeats are dropped. Identifiers are otherwise left as
// written ("de_DE", "pt").
std::vector<std::string> preferredSystemLanguages();
std::vector<std::string> preferredSystemLanguages(const EnvironmentLookup& environment);

}  // namespace zantoro
