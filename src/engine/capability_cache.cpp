/*
 * Finds out what an FFmpeg program can do by running it and searching the text it prints, and
 * remembers the answers per program path. The parsing functions work on text alone; the cache
 * methods supply that text through the runner and store the outcome. The maps share one mutex,
 * which is not held while the tool runs. A failure is remembered only when it is a verdict on the
 * tool, so that a passing trouble is probed again.
 */
#include "engine/capability_cache.h"

#include <array>

#include "audio/child_process.h"
#include "engine/graph/engine_errors.h"
#include "platform/error.h"

namespace zantoro {
namespace {

// Fields of one line separated by spaces and tabs, empty fields skipped.
template <class F>
void forEachLineFields(std::string_view text, F&& visit) {
    // Only the first two fields are passed on, and a line with fewer is skipped: " ... afir" gives
    // "..." and "afir". Text ending in a newline takes one more turn with an empty line, which
    // visits nothing.
    size_t lineStart = 0;
    while (lineStart <= text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        if (!line.empty()) {
            std::array<std::string_view, 2> fields{};
            size_t count = 0;
            size_t i = 0;
            while (i < line.size() && count < 2) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
                const size_t start = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
                if (i > start) fields[count++] = line.substr(start, i - start);
            }
            if (count == 2) visit(fields[0], fields[1]);
        }
        if (lineEnd == text.size()) break;
        lineStart = lineEnd + 1;
    }
}

// Both streams are searched, since the wanted text may be on either. The newline keeps the last
// line of one from joining the first line of the other.
std::string combined(const ToolOutput& output) {
    return output.standardOutput + "\n" + output.standardError;
}

// A tool that ran and answered: its verdict holds for the life of the process.
bool isDefinitive(const std::exception_ptr& error) {
    // A probe ended because the studio is quitting tells nothing about the tool.
    if (childProcessesRefused()) return false;
    // Rethrowing is the way to see the type behind an exception_ptr. Errors of other domains, such
    // as a POSIX one, leave the question open.
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.domain == "Zantoro.MasteringEngine" || e.domain == "Zantoro.FFmpeg";
    } catch (...) {
        return false;
    }
}

}  // namespace

// Compares the whole second field, so a filter name that merely appears in another filter's
// description does not count.
bool toolchainHasFilters(std::string_view name, std::string_view listing) {
    bool found = false;
    forEachLineFields(listing, [&](std::string_view, std::string_view second) {
        if (second == name) found = true;
    });
    return found;
}

std::set<std::string> parseEncoderListing(std::string_view listing) {
    std::set<std::string> names;
    // Lines whose first field is not six characters long add nothing. The flags themselves are not
    // read, so the names are not narrowed to one kind of encoder.
    forEachLineFields(listing, [&](std::string_view flags, std::string_view second) {
        if (flags.size() == 6) names.emplace(second);
    });
    return names;
}

ToolchainCapabilities evaluateToolchain(std::string_view aresampleHelp, std::string_view alimiterHelp,
                                        std::string_view filterListing) {
    // Both words must appear in the aresample text; either one missing ends the evaluation with
    // error 201, before any filter is looked up.
    if (aresampleHelp.find("soxr") == std::string_view::npos ||
        aresampleHelp.find("precision") == std::string_view::npos) {
        throw masteringEngineError(
            "FFmpeg aresample filter does not advertise libsoxr support with precision control.", 201);
    }
    ToolchainCapabilities capabilities;
    // A missing "truepeak" is no error; it only leaves the capability false.
    capabilities.alimiterTruePeak = alimiterHelp.find("truepeak") != std::string_view::npos;
    // These are required. The first one missing, in this order, is the one the error names.
    for (const char* name : {"afir", "amerge", "amix", "compand", "highpass", "lowpass", "pan"}) {
        if (!toolchainHasFilters(name, filterListing)) {
            throw missingFilterError(name);
        }
    }
    return capabilities;
}

namespace {

// A heading of the full help: "<class> AVOptions:" at the start of a line; the class name, or empty.
std::string_view optionsHeading(std::string_view line) {
    // "aresample AVOptions:" gives "aresample". Indented lines are option rows and give nothing,
    // and the line must be longer than the suffix, so a heading found here always has a name.
    constexpr std::string_view suffix = " AVOptions:";
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.size() <= suffix.size() ||
        line.substr(line.size() - suffix.size()) != suffix)
        return {};
    return line.substr(0, line.size() - suffix.size());
}

// Visits empty lines too, but adds none after a final newline: "a\n\nb\n" gives "a", "" and "b".
template <class F>
void forEachLine(std::string_view text, F&& visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        visit(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string filterOptionsSection(std::string_view fullHelp, std::string_view filter,
                                 std::string_view childClass) {
    std::string section;
    bool inside = false;
    forEachLine(fullHelp, [&](std::string_view line) {
        const std::string_view heading = optionsHeading(line);
        // The filter's own heading opens the section, and a childClass heading keeps it open only
        // when it is already open. Any other heading closes it, so a child section that follows
        // some other filter is not taken in.
        if (!heading.empty()) inside = heading == filter || (inside && heading == childClass);
        if (inside) section.append(line).push_back('\n');
    });
    return section;
}

ToolchainCapabilities evaluateFullHelp(std::string_view fullHelp) {
    // Every filter the engine needs has options, so has a section: the sections' names stand in for the
    // "-filters" listing.
    std::string listing;
    forEachLine(fullHelp, [&](std::string_view line) {
        const std::string_view heading = optionsHeading(line);
        // The dots stand in for the flags column: toolchainHasFilters looks for the name in the
        // second field.
        if (!heading.empty()) listing.append(" ... ").append(heading).push_back('\n');
    });
    // Handing over single sections matters, because "precision" or "truepeak" under another filter
    // would otherwise pass for support in aresample or alimiter.
    return evaluateToolchain(filterOptionsSection(fullHelp, "aresample", "SWResampler"),
                             filterOptionsSection(fullHelp, "alimiter"), listing);
}

ToolchainCapabilities inspectToolchain(const ToolRunner& runner, const std::filesystem::path& ffmpeg) {
    // One run of the full help answers what three runs of the single help texts and the filter listing did:
    // each FFmpeg start-up costs about a quarter of a CPU-second, on the core the source's inspection runs
    // beside.
    return evaluateFullHelp(combined(runner(ffmpeg, {"-hide_banner", "-h", "full"})));
}

std::set<std::string> audioEncoderNames(const ToolRunner& runner, const std::filesystem::path& ffmpeg) {
    return parseEncoderListing(runner(ffmpeg, {"-hide_banner", "-encoders"}).standardOutput);
}

FFmpegCapabilityCache::FFmpegCapabilityCache(ToolRunner runner) : runner_(std::move(runner)) {}

FFmpegCapabilityCache& FFmpegCapabilityCache::shared() {
    // One cache for the whole process, built on first use, so callers of shared() see each other's
    // answers.
    static FFmpegCapabilityCache cache;
    return cache;
}

std::string FFmpegCapabilityCache::key(const std::filesystem::path& ffmpeg) {
    // Spellings of one path share an entry: "/usr/bin/../bin/ffmpeg" becomes "/usr/bin/ffmpeg".
    // The work is on the text only, so a symbolic link and its target have separate entries. If
    // the absolute path cannot be formed, the path is used as given.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(ffmpeg, ec);
    if (ec) absolute = ffmpeg;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

namespace {

// An entry holds either the value or the exception of an earlier probe, and a stored exception is
// thrown again without running the tool. The lock is released between lookup and store, so a slow
// probe does not hold up other threads. Two threads that miss the same key together may therefore
// both run it, and the later result replaces the earlier one.
template <class T, class Map, class Run>
T cachedLookup(std::mutex& lock, Map& map, const std::string& key, Run&& run) {
    {
        std::lock_guard guard(lock);
        const auto it = map.find(key);
        if (it != map.end()) {
            if (const auto* value = std::get_if<T>(&it->second)) return *value;
            std::rethrow_exception(std::get<std::exception_ptr>(it->second));
        }
    }
    try {
        T value = run();
        std::lock_guard guard(lock);
        map.insert_or_assign(key, value);
        return value;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // An error that says nothing final about the tool is passed on but not stored, so the next
        // call runs the probe again.
        if (isDefinitive(error)) {
            std::lock_guard guard(lock);
            map.insert_or_assign(key, error);
        }
        throw;
    }
}

}  // namespace

ToolchainCapabilities FFmpegCapabilityCache::ensureToolchainCapabilities(
    const std::filesystem::path& ffmpeg) {
    return cachedLookup<ToolchainCapabilities>(lock_, toolchainInspections_, key(ffmpeg),
                                               [&] { return inspectToolchain(runner_, ffmpeg); });
}

std::set<std::string> FFmpegCapabilityCache::cachedAudioEncoderNames(const std::filesystem::path& ffmpeg) {
    return cachedLookup<std::set<std::string>>(lock_, audioEncoderLists_, key(ffmpeg),
                                               [&] { return audioEncoderNames(runner_, ffmpeg); });
}

// Unlike the two lookups above, a failed probe answers false instead of throwing. That false is
// stored only when the failure is definitive; otherwise it holds for this call alone.
bool FFmpegCapabilityCache::supportsLoudnormMeasureMode(const std::filesystem::path& ffmpeg) {
    const std::string k = key(ffmpeg);
    {
        std::lock_guard guard(lock_);
        const auto it = loudnormMeasureModeSupport_.find(k);
        if (it != loudnormMeasureModeSupport_.end()) return it->second;
    }
    bool answer = false;
    bool definitive = true;
    try {
        // The option's name in the filter's help text is taken as support for it.
        answer = combined(runner_(ffmpeg, {"-hide_banner", "-h", "filter=loudnorm"})).find("measure_mode") !=
                 std::string::npos;
    } catch (...) {
        answer = false;
        definitive = isDefinitive(std::current_exception());
    }
    if (definitive) {
        std::lock_guard guard(lock_);
        loudnormMeasureModeSupport_.insert_or_assign(k, answer);
    }
    return answer;
}

}  // namespace zantoro
