/*
 * Runs ffmpeg as a child process and waits for its end, giving back its two output texts or
 * throwing an error that carries the command and the reason. With a progress request, each piece
 * of standard output goes through a parser that gathers it into lines, reads the "key=value" ones
 * and turns media time into a fraction of the expected duration. The parser's buffer and last
 * reported fraction change under its lock, while the callback is called after the lock is let go.
 */
#include "audio/ffmpeg_runner.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "audio/audio_errors.h"
#include "audio/ffmpeg_tools.h"
#include "platform/number_format.h"
#include "platform/utf8.h"

namespace zantoro {
namespace {

// A whole text as a decimal number in the C locale: no blanks, no trailing characters. A leading "+" is
// accepted as the platform's number reading accepts it.
std::optional<double> readNumber(std::string_view text) {
    // std::from_chars refuses a leading "+", so it is taken off here.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // std::from_chars reads a minus sign itself, so without the last test "+-5" would pass as -5.
    if (text.empty() || text.front() == '+' || text.front() == ' ' || (plus && text.front() == '-'))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12x" stops before the end and is refused as a whole. "inf" and "nan" do pass, so callers
    // that need a finite number must check for it.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at `separator` dropping empty pieces, with at most `maxSplits` splits (later separators stay in
// the last piece); empty pieces do not count as splits.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator,
                                                 std::size_t maxSplits) {
    // The pieces are views into `text` and must not outlive it.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != separator) continue;
        if (i > start) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
            // Each piece pushed so far ended at a separator, so their number is the number of
            // splits. "a=b=c" with one split gives "a" and "b=c".
            if (pieces.size() == maxSplits) {
                if (start < text.size()) pieces.push_back(text.substr(start));
                return pieces;
            }
        } else {
            start = i + 1;
        }
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

// Joined by blanks without quoting, for reading in an error message: an argument with a blank in
// it looks like two.
std::string commandText(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    std::string text = executable.string();
    for (const auto& argument : arguments) {
        text += ' ';
        text += argument;
    }
    return text;
}

}  // namespace

std::optional<double> parseClockTime(std::string_view text) {
    const auto pieces = splitDroppingEmpty(text, ':', std::string_view::npos);
    if (pieces.size() != 3) return std::nullopt;
    const auto hours = readNumber(pieces[0]);
    const auto minutes = readNumber(pieces[1]);
    const auto seconds = readNumber(pieces[2]);
    if (!hours || !minutes || !seconds) return std::nullopt;
    // "00:01:02.5" gives 0 + 60 + 2.5 = 62.5. Ranges are not checked, so "0:90:0" gives 5400.
    return *hours * 3600 + *minutes * 60 + *seconds;
}

FFmpegProgressParser::FFmpegProgressParser(FFmpegProgress progress) : progress_(std::move(progress)) {}

void FFmpegProgressParser::consume(std::string_view chunk) {
    if (chunk.empty()) return;
    std::vector<double> fractions;
    {
        std::lock_guard guard(lock_);
        fractions = takeProgressValues(chunk);
    }
    // Without a callback the text has still been consumed and the last fraction still moves on.
    if (!progress_.onProgress) return;
    for (double fraction : fractions) progress_.onProgress(fraction);
}

// Takes no lock itself although it changes the buffer and the last fraction; consume holds the
// lock around it.
std::vector<double> FFmpegProgressParser::takeProgressValues(std::string_view appending) {
    // Lines are split on bytes, so a chunk boundary inside a character or a stray invalid byte never costs
    // the progress lines around it.
    bufferedText_.append(appending);
    std::vector<double> fractions;
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = bufferedText_.find('\n', start);
        if (newline == std::string::npos) break;
        if (auto fraction =
                progressFraction(std::string_view(bufferedText_).substr(start, newline - start))) {
            fractions.push_back(*fraction);
        }
        start = newline + 1;
    }
    // Erased once after the loop, as `start` counts from the buffer's old beginning. The
    // unfinished rest waits for the next chunk: "out_time_us=15" followed by "00000\n" is read as
    // one line, 1.5 seconds.
    bufferedText_.erase(0, start);
    return fractions;
}

std::optional<double> FFmpegProgressParser::progressFraction(std::string_view rawLine) {
    const std::string line = trimWhitespaceAndNewlines(rawLine);
    if (line.empty()) return std::nullopt;
    const auto pieces = splitDroppingEmpty(line, '=', 1);
    // "out_time=" with nothing behind it yields a single piece and is passed over here.
    if (pieces.size() != 2) return std::nullopt;
    const std::string_view key = pieces[0];
    const std::string_view value = pieces[1];
    std::optional<double> seconds;
    if (key == "out_time_us" || key == "out_time_ms") {
        // Both keys carry microseconds.
        if (auto number = readNumber(value)) seconds = *number / 1000000.0;
    } else if (key == "out_time") {
        seconds = parseClockTime(value);
    }
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    const double duration = progress_.durationSeconds;
    // Written as a negation so that a NaN duration is refused along with zero and negative ones.
    if (!(duration > 0) || !std::isfinite(duration)) return std::nullopt;
    const double fraction = std::clamp(*seconds / duration, 0.0, 1.0);
    // After 0.25, a fraction of 0.2515 is held back and 0.253 is reported. Near the end the step
    // no longer counts, so several lines at 0.999 or above are each reported.
    if (fraction >= 0.999 || fraction - latestProgress_ > 0.002) {
        latestProgress_ = fraction;
        return fraction;
    }
    return std::nullopt;
}

FFmpegOutput runFFmpeg(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                       const std::optional<std::filesystem::path>& currentDirectory,
                       const std::optional<ProcessEnvironment>& environment,
                       const std::optional<FFmpegProgress>& progress) {
    ChildProcessOptions options;
    options.currentDirectory = currentDirectory;
    options.environment = environment ? *environment : makeFFmpegEnvironment(executable);
    // Declared outside the `if` because the output callback refers to it until runChildProcess
    // returns.
    std::optional<FFmpegProgressParser> parser;
    if (progress) {
        parser.emplace(*progress);
        options.onStandardOutput = [&parser](std::string_view chunk) { parser->consume(chunk); };
    }
    const ChildProcessResult result = runChildProcess(executable, arguments, options);

    FFmpegOutput output{validUtf8(result.standardOutput), validUtf8(result.standardError)};
    // The status may also be a signal's number, so both conditions are needed for success.
    if (result.terminationStatus == 0 && !result.wasSignaled) return output;

    std::string detail = trimWhitespaceAndNewlines(output.standardError);
    if (detail.empty()) detail = trimWhitespaceAndNewlines(output.standardOutput);
    if (detail.empty()) detail = terminationDescription(result);
    throw Error(audio_errors::kFFmpegDomain, result.terminationStatus,
                "Command failed: " + commandText(executable, arguments) + "\n" + detail);
}

}  // namespace zantoro
