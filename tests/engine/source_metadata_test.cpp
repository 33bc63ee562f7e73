/*
 * Pins down which probe JSON the metadata parser accepts and how it refuses the rest, then how a
 * sample rate selects a FIR padding length. Accepted input is compared as a whole struct of rate,
 * channel count and duration. Refused input goes through a helper that turns the thrown error into
 * a number, so one loop can check many malformed texts. The padding test needs no JSON and calls
 * its function directly.
 */
#include "engine/source_metadata.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace zantoro {
namespace {

// Returns 0 when the text parses, the engine's own code when the error carries the engine's
// domain, and -1 for an Error of another domain. An exception of another type is not caught here
// and fails the calling test.
int64_t metadataErrorCode(std::string_view json) {
    try {
        parseSourceMetadata(json);
    } catch (const Error& e) {
        if (e.domain == "Zantoro.MasteringEngine") {
            EXPECT_EQ(e.description, "Unable to read audio stream metadata.");
            return e.code;
        }
        return -1;  // a decoding error of the JSON text itself
    }
    return 0;
}

TEST(SourceMetadata, ReadsRateChannelsDuration) {
    const SourceMetadata m = parseSourceMetadata(
        R"({"programs":[],"streams":[{"sample_rate":"44100","channels":2}],"format":{"duration":"12.5"}})");
    EXPECT_EQ(m, (SourceMetadata{44100, 2, 12.5}));
    // A container that states no length has duration 0; without channels the probe still succeeds.
    EXPECT_EQ(parseSourceMetadata(R"({"streams":[{"sample_rate":"8000"}],"format":{"duration":"0"}})"),
              (SourceMetadata{8000, 0, 0}));
    // A leading plus sign is accepted in the rate.
    EXPECT_EQ(parseSourceMetadata(R"({"streams":[{"sample_rate":"+48000"}],"format":{"duration":"3"}})"),
              (SourceMetadata{48000, 0, 3}));
    // A channel count given as a string reads as 0 instead of failing, whereas the rate must be a
    // string.
    EXPECT_EQ(parseSourceMetadata(
                  R"({"streams":[{"sample_rate":"48000","channels":"2"}],"format":{"duration":"1"}})")
                  .channelCount,
              0);
}

TEST(SourceMetadata, RejectsShapesItDoesNotExpect) {
    // Quoting matters in both numeric fields: a bare 44100 or 12.5 is refused. So are leading
    // spaces, a fraction in the rate, and 99999999999, which is beyond the 32-bit limit of
    // 2147483647.
    const char* bad[] = {
        R"([])",
        R"({"streams":[],"format":{"duration":"1"}})",
        R"({"format":{"duration":"1"}})",
        R"({"streams":[{"sample_rate":44100}],"format":{"duration":"1"}})",
        R"({"streams":[{"sample_rate":"44100.0"}],"format":{"duration":"1"}})",
        R"({"streams":[{"sample_rate":" 44100"}],"format":{"duration":"1"}})",
        R"({"streams":[{"sample_rate":"99999999999"}],"format":{"duration":"1"}})",
        R"({"streams":[{"sample_rate":"44100"}],"format":{"duration":"N/A"}})",
        R"({"streams":[{"sample_rate":"44100"}],"format":{"duration":" 1"}})",
        R"({"streams":[{"sample_rate":"44100"}],"format":{"duration":12.5}})",
        R"({"streams":[{"sample_rate":"44100"}]})",
        R"({"streams":[3],"format":{"duration":"1"}})",
        // Numbers that are well formed but cannot describe audio: callers divide by the rate and size
        // buffers and progress by the duration.
        R"({"streams":[{"sample_rate":"0"}],"format":{"duration":"1"}})",
        R"({"streams":[{"sample_rate":"-44100"}],"format":{"duration":"1"}})",
        R"({"streams":[{"sample_rate":"44100"}],"format":{"duration":"-5"}})",
        R"({"streams":[{"sample_rate":"44100"}],"format":{"duration":"-inf"}})",
        R"({"streams":[{"sample_rate":"44100"}],"format":{"duration":"inf"}})",
        R"({"streams":[{"sample_rate":"44100"}],"format":{"duration":"nan"}})",
    };
    for (const char* json : bad) EXPECT_EQ(metadataErrorCode(json), 203) << json;
    EXPECT_EQ(metadataErrorCode(""), -1);
    EXPECT_EQ(metadataErrorCode("{"), -1);
}

// The second argument comes back for 44100 and 48000, the third for their doubles.
TEST(SourceMetadata, FirPadByRateFamily) {
    EXPECT_EQ(validateFIRSampleRate(44100, 512, 1024), 512);
    EXPECT_EQ(validateFIRSampleRate(48000, 512, 1024), 512);
    EXPECT_EQ(validateFIRSampleRate(88200, 512, 1024), 1024);
    EXPECT_EQ(validateFIRSampleRate(96000, 512, 1024), 1024);
    try {
        validateFIRSampleRate(32000, 512, 1024);
        // Reached only when nothing was thrown; without it a silently accepted rate would pass the
        // test.
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 204);
        EXPECT_EQ(e.description, "Unsupported FIR sample rate: 32000");
    }
}

}  // namespace
}  // namespace zantoro
