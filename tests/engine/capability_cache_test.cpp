/*
 * Checks how ffmpeg's help and listing text becomes capability verdicts, and how those verdicts
 * are kept per executable path. The probe tests pass hand-built text straight to the parsing
 * functions. The cache tests give FFmpegCapabilityCache a scripted runner in place of a real
 * process and compare its run count, which tells a kept answer from a fresh one. Successful
 * answers and failures reported by a tool that ran are kept, while a failed launch is asked again.
 * Errors are compared by code and description, since callers see both.
 */
#include "engine/capability_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "platform/error.h"

namespace zantoro {
namespace {

constexpr const char* kAresampleHelp =
    "Filter aresample\n  Resample audio data.\n  resampler <int> ... swr soxr\n  precision <int> ...\n";
constexpr const char* kAlimiterHelp51 =
    "Filter alimiter\n  limit <double>\n  attack <double>\n  latency <boolean>\n";
constexpr const char* kAlimiterHelpNew = "Filter alimiter\n  limit <double>\n  truepeak <boolean>\n";

// Puts each name in the second whitespace-separated field, after a flags field, because that is
// where the parser looks. The legend lines on top must not be mistaken for filters.
std::string listing(std::initializer_list<const char*> names) {
    std::string text = "Filters:\n  T.. = Timeline support\n  ---\n";
    for (const char* name : names)
        text += std::string(" ... ") + name + "            A->A       Some filter.\n";
    return text;
}

// aresample and alimiter are absent although the verdict needs them: evaluateToolchain gets their
// own help texts as separate arguments, and this listing still passes.
const std::string kFullListing = listing({"afir", "amerge", "amix", "compand", "highpass", "lowpass", "pan"});

// "-h full" in the shape of Debian's 5.1: each class's options under "<class> AVOptions:", aresample's
// resampler options in the "SWResampler" section after its own (that class also appears on its own, earlier).
std::string fullHelp(
    std::initializer_list<const char*> filters, bool soxr = true,
    const char* alimiterOptions = "   limit             <double>     ..F.A....T. set limit\n") {
    // The head holds decoys: a resampler section with soxr and precision, and an ebur128 line
    // containing "truepeak". A search over the whole text would find them even when the aresample
    // or alimiter section lacks them.
    std::string text =
        "Main options:\n-L                  show license\n\n"
        "SWResampler AVOptions:\n  -resampler         <int>        ....A...... set resampling Engine\n"
        "     soxr            1            ....A...... select SoX Resampler\n"
        "  -precision         <double>     ....A...... set soxr resampling precision\n\n"
        "ebur128 AVOptions:\n   peak              <flags>      ..FVA...... set peak mode\n"
        "     true            4            ..FVA...... enable true-peak mode (truepeak)\n\n";
    for (const char* name : filters) {
        text += std::string(name) + " AVOptions:\n";
        // Sections other than alimiter's carry an indented option called amix, so the word is
        // present even when the amix filter is left out. Only a heading may count as the filter.
        if (std::string_view(name) == "alimiter")
            text += alimiterOptions;
        else
            text += "   amix              <int>        ..F.A...... an option that names amix\n";
        if (std::string_view(name) == "aresample") {
            text +=
                "\nSWResampler AVOptions:\n  -resampler         <int>        ....A...... set resampling "
                "Engine\n";
            // With soxr false the section heading and its -resampler line remain, so the missing
            // support has to be noticed from the section's contents, not from its absence.
            if (soxr) {
                text +=
                    "     soxr            1            ....A...... select SoX Resampler\n"
                    "  -precision         <double>     ....A...... set soxr resampling precision\n";
            }
        }
        text += "\n";
    }
    return text;
}

const std::string kFullHelp51 =
    fullHelp({"afir", "alimiter", "amerge", "amix", "aresample", "compand", "highpass", "lowpass", "pan"});

// A scripted ffmpeg: the answer for each argument list, and a count of runs.
struct ScriptedTool {
    std::map<std::string, ToolOutput> answers;
    std::map<std::string, int> failures;  // argument key -> exit status
    bool launchFails = false;
    int runs = 0;

    // The lambda captures this, so the tool must outlive the cache that holds the runner and must
    // not be moved. In return, changes to answers, failures or launchFails after the cache is
    // built take effect on the next run.
    ToolRunner runner() {
        return [this](const std::filesystem::path&, const std::vector<std::string>& args) {
            // Counted before anything can throw, so failed launches and non-zero exits show up in
            // runs as well.
            ++runs;
            if (launchFails) throw posixError(EAGAIN, "posix_spawn");
            // The last argument alone selects the answer: "full", "-encoders" or
            // "filter=loudnorm". The earlier arguments are not checked.
            const std::string key = args.back();
            // Looked up before answers, so a key present in both fails, with the exit status as
            // the error code.
            if (failures.count(key)) throw Error("Zantoro.FFmpeg", failures[key], "Command failed: x\nboom");
            // at() throws std::out_of_range for a key with no script, instead of supplying empty
            // output.
            return answers.at(key);
        };
    }
};

ScriptedTool build51() {
    ScriptedTool tool;
    tool.answers["full"] = {kFullHelp51, ""};
    tool.answers["-encoders"] = {
        "Encoders:\n V..... = Video\n ------\n A....D aac                  AAC (Advanced Audio Coding)\n"
        " A..... libmp3lame           libmp3lame MP3\n A....D pcm_f32le  PCM\n",
        ""};
    tool.answers["filter=loudnorm"] = {"Filter loudnorm\n  I <double>\n  print_format <int>\n", ""};
    return tool;
}

// Returns 0 when nothing is thrown, and then leaves description untouched, so a reused string
// keeps its earlier text. Exceptions other than Error pass through.
int64_t codeOf(const std::function<void()>& f, std::string* description = nullptr) {
    try {
        f();
    } catch (const Error& e) {
        if (description) *description = e.description;
        return e.code;
    }
    return 0;
}

TEST(CapabilityProbe, FilterListingMatchesSecondFieldOnly) {
    EXPECT_TRUE(toolchainHasFilters("amix", " ... amix   N->A  Audio mixing.\n"));
    EXPECT_TRUE(toolchainHasFilters("amix", "\t...\tamix\tN->A\n"));
    EXPECT_FALSE(toolchainHasFilters("amix", " ... amerge  N->A  Merge two or more amix streams.\n"));
    // A single field is not enough: the name has to follow a flags field.
    EXPECT_FALSE(toolchainHasFilters("amix", "amix\n"));
    EXPECT_FALSE(toolchainHasFilters("amix", " ... amixer A->A x\n"));
}

TEST(CapabilityProbe, ToolchainVerdicts) {
    // Debian's 5.1: everything required, no true-peak limiter.
    EXPECT_FALSE(evaluateToolchain(kAresampleHelp, kAlimiterHelp51, kFullListing).alimiterTruePeak);
    EXPECT_TRUE(evaluateToolchain(kAresampleHelp, kAlimiterHelpNew, kFullListing).alimiterTruePeak);

    std::string description;
    EXPECT_EQ(codeOf([&] { evaluateToolchain("soxr only", kAlimiterHelp51, kFullListing); }, &description),
              201);
    EXPECT_EQ(description,
              "FFmpeg aresample filter does not advertise libsoxr support with precision control.");
    // Either word alone fails: the text before lacked "precision", this one lacks "soxr".
    EXPECT_EQ(codeOf([&] { evaluateToolchain("precision only", kAlimiterHelp51, kFullListing); }), 201);

    const std::string noAmix = listing({"afir", "amerge", "compand", "highpass", "lowpass", "pan"}) +
                               " ... anull  A->A  Pass through, like amix does not.\n";
    EXPECT_EQ(codeOf([&] { evaluateToolchain(kAresampleHelp, kAlimiterHelp51, noAmix); }, &description), 203);
    EXPECT_EQ(description, "FFmpeg is missing required audio filter 'amix'.");

    // Two filters are missing, amerge and pan, yet the message names just amerge.
    const std::string noAmergeNoPan = listing({"afir", "amix", "compand", "highpass", "lowpass"});
    EXPECT_EQ(
        codeOf([&] { evaluateToolchain(kAresampleHelp, kAlimiterHelp51, noAmergeNoPan); }, &description),
        203);
    EXPECT_EQ(description, "FFmpeg is missing required audio filter 'amerge'.");
}

TEST(CapabilityProbe, FullHelpReadsEachFiltersOwnSection) {
    EXPECT_FALSE(evaluateFullHelp(kFullHelp51).alimiterTruePeak);
    // "truepeak" in another filter's section says nothing of alimiter's.
    EXPECT_TRUE(evaluateFullHelp(fullHelp({"afir", "alimiter", "amerge", "amix", "aresample", "compand",
                                           "highpass", "lowpass", "pan"},
                                          true, "   truepeak          <boolean>    ..F.A....T. x\n"))
                    .alimiterTruePeak);
    // The section runs from its heading through the blank line that closes it.
    EXPECT_EQ(filterOptionsSection(kFullHelp51, "alimiter"),
              "alimiter AVOptions:\n   limit             <double>     ..F.A....T. set limit\n\n");

    // soxr only in the resampler's own section, not after aresample's: 201.
    std::string description;
    // auto deduces std::initializer_list<const char*> here, the type fullHelp takes; the backing
    // array lives as long as this variable.
    const auto all = {"afir",    "alimiter", "amerge",  "amix", "aresample",
                      "compand", "highpass", "lowpass", "pan"};
    EXPECT_EQ(codeOf([&] { evaluateFullHelp(fullHelp(all, false)); }, &description), 201);
    EXPECT_EQ(description,
              "FFmpeg aresample filter does not advertise libsoxr support with precision control.");
    // A filter named only inside another's section, not as a heading: 203.
    EXPECT_EQ(codeOf(
                  [&] {
                      evaluateFullHelp(fullHelp({"afir", "alimiter", "amerge", "aresample", "compand",
                                                 "highpass", "lowpass", "pan"}));
                  },
                  &description),
              203);
    EXPECT_EQ(description, "FFmpeg is missing required audio filter 'amix'.");
}

TEST(CapabilityProbe, EncoderListingTakesSixCharacterFlags) {
    const auto names = parseEncoderListing(build51().answers["-encoders"].standardOutput);
    EXPECT_TRUE(names.count("aac"));
    EXPECT_TRUE(names.count("libmp3lame"));
    EXPECT_TRUE(names.count("pcm_f32le"));
    // In " V..... = Video" the first field has six characters, so "=" is taken as a name.
    EXPECT_TRUE(names.count("="));  // legend line; harmless
    // The rule line is six characters long too, but no second field follows it.
    EXPECT_FALSE(names.count("------"));
}

TEST(CapabilityCache, AnswersOnceAndSharesKeyAcrossPathSpellings) {
    ScriptedTool tool = build51();
    FFmpegCapabilityCache cache(tool.runner());
    EXPECT_FALSE(cache.ensureToolchainCapabilities("/opt/ff/bin/ffmpeg").alimiterTruePeak);
    // One run of the full help for the whole check.
    EXPECT_EQ(tool.runs, 1);
    // Normalising "./" and "lib/.." gives /opt/ff/bin/ffmpeg, the key already answered, so runs
    // stays at 1.
    cache.ensureToolchainCapabilities("/opt/ff/./lib/../bin/ffmpeg");
    EXPECT_EQ(tool.runs, 1);
    EXPECT_EQ(cache.cachedAudioEncoderNames("/opt/ff/bin/ffmpeg").count("aac"), 1u);
    cache.cachedAudioEncoderNames("/opt/ff/bin//ffmpeg");
    // One run for the full help and one for the encoders; the doubled slash added none.
    EXPECT_EQ(tool.runs, 2);
    EXPECT_FALSE(cache.supportsLoudnormMeasureMode("/opt/ff/bin/ffmpeg"));
    // A negative answer is kept as well: the first call makes the third run, and this one adds
    // nothing.
    EXPECT_FALSE(cache.supportsLoudnormMeasureMode("/opt/ff/bin/ffmpeg"));
    EXPECT_EQ(tool.runs, 3);
}

TEST(CapabilityCache, DefinitiveFailureIsKeptWithoutRunningAgain) {
    ScriptedTool tool = build51();
    tool.answers["full"] = {fullHelp({"afir", "alimiter", "aresample"}), ""};
    FFmpegCapabilityCache cache(tool.runner());
    std::string first, second;
    EXPECT_EQ(codeOf([&] { cache.ensureToolchainCapabilities("/x/ffmpeg"); }, &first), 203);
    const int runs = tool.runs;
    EXPECT_EQ(codeOf([&] { cache.ensureToolchainCapabilities("/x/ffmpeg"); }, &second), 203);
    // The kept failure repeats its description as well as its code.
    EXPECT_EQ(first, second);
    EXPECT_EQ(tool.runs, runs);

    // A tool that ran and exited non-zero is a definitive answer too.
    ScriptedTool failing = build51();
    failing.failures["full"] = 1;
    FFmpegCapabilityCache cache2(failing.runner());
    EXPECT_EQ(codeOf([&] { cache2.ensureToolchainCapabilities("/x/ffmpeg"); }), 1);
    EXPECT_EQ(codeOf([&] { cache2.ensureToolchainCapabilities("/x/ffmpeg"); }), 1);
    EXPECT_EQ(failing.runs, 1);
}

TEST(CapabilityCache, LaunchFailureIsNotKept) {
    ScriptedTool tool = build51();
    tool.launchFails = true;
    FFmpegCapabilityCache cache(tool.runner());
    EXPECT_NE(codeOf([&] { cache.ensureToolchainCapabilities("/x/ffmpeg"); }), 0);
    EXPECT_NE(codeOf([&] { cache.cachedAudioEncoderNames("/x/ffmpeg"); }), 0);
    // Unlike the two calls above, this one reports a failed launch as false instead of throwing.
    EXPECT_FALSE(cache.supportsLoudnormMeasureMode("/x/ffmpeg"));
    EXPECT_EQ(tool.runs, 3);
    // The spawn works again: the next call asks the tool and succeeds.
    tool.launchFails = false;
    // The scripted text now names measure_mode, so a true result below shows that the earlier
    // false was not kept.
    tool.answers["filter=loudnorm"] = {"measure_mode <int>", ""};
    EXPECT_NO_THROW(cache.ensureToolchainCapabilities("/x/ffmpeg"));
    EXPECT_EQ(cache.cachedAudioEncoderNames("/x/ffmpeg").count("aac"), 1u);
    EXPECT_TRUE(cache.supportsLoudnormMeasureMode("/x/ffmpeg"));
}

TEST(CapabilityCache, MeasureModeFromErrorOutputToo) {
    ScriptedTool tool = build51();
    tool.answers["filter=loudnorm"] = {"", "  measure_mode <int> (tp, full)"};
    FFmpegCapabilityCache cache(tool.runner());
    EXPECT_TRUE(cache.supportsLoudnormMeasureMode("/y/ffmpeg"));
    // The exit status outweighs the text: the answer still names measure_mode, but the result is
    // false. A second cache is needed because the first has already answered for this path.
    tool.failures["filter=loudnorm"] = 1;
    FFmpegCapabilityCache cache2(tool.runner());
    EXPECT_FALSE(cache2.supportsLoudnormMeasureMode("/y/ffmpeg"));
}

}  // namespace
}  // namespace zantoro
