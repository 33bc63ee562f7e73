/*
 * Turns an exception into the sentence a user is shown about a full or read-only disk, or nothing
 * when it concerns neither. The exception is rethrown to learn its type; within one error a known
 * errno value decides first, then its texts, then the error it wraps, and the first match ends the
 * search.
 */
#include "studio/library/disk_problem_text.h"

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/error.h"

namespace zantoro {

namespace {

enum class DiskProblem { none, full, readOnly };

DiskProblem problemOfErrno(int value) {
    // A used-up quota counts as full: to the user it is the same lack of space, although the
    // device may have room.
    if (value == ENOSPC || value == EDQUOT) return DiskProblem::full;
    if (value == EROFS) return DiskProblem::readOnly;
    return DiskProblem::none;
}

// Tools only leave their log: the system's own texts for the two errno values are looked for in it.
DiskProblem problemOfText(std::string_view text) {
    for (const std::string_view full : {"No space left on device", "Disk quota exceeded"})
        if (text.find(full) != std::string_view::npos) return DiskProblem::full;
    if (text.find("Read-only file system") != std::string_view::npos) return DiskProblem::readOnly;
    return DiskProblem::none;
}

DiskProblem problemOf(const std::exception_ptr& error, int depth) {
    // Depths 0 to 8 are examined, so at most nine errors of a chain, and an endless one still
    // stops.
    if (!error || depth > 8) return DiskProblem::none;
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        if (e.domain == "POSIX")
            if (const DiskProblem found = problemOfErrno(static_cast<int>(e.code));
                found != DiskProblem::none)
                return found;
        if (const DiskProblem found = problemOfText(e.description); found != DiskProblem::none) return found;
        if (const DiskProblem found = problemOfText(e.debugDescription); found != DiskProblem::none)
            return found;
        return problemOf(e.underlying, depth + 1);
    } catch (const std::system_error& e) {
        // The number is an errno value only in these two categories; in another the same number
        // may mean something else, so there only the text counts.
        if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
            if (const DiskProblem found = problemOfErrno(e.code().value()); found != DiskProblem::none)
                return found;
        return problemOfText(e.what());
    } catch (const std::exception& e) {
        return problemOfText(e.what());
    } catch (...) {
        return DiskProblem::none;
    }
}

}  // namespace

std::optional<std::string> diskProblemInUserWords(const std::exception_ptr& error) {
    switch (problemOf(error, 0)) {
        case DiskProblem::full:
            return kDiskFullText;
        case DiskProblem::readOnly:
            return kDiskReadOnlyText;
        case DiskProblem::none:
            break;
    }
    return std::nullopt;
}

}  // namespace zantoro
