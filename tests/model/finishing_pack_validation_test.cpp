/*
 * Checks the validation of finishing packs: which values pass, which message a refused value gives
 * and which group of rules reports first. Most tests take a shipped document, replace a few values
 * through JSON pointers and compare the message from validationMessage, where an empty one means
 * valid. JSON text has no notation for NaN or infinity, so one test sets the fields of a decoded
 * pack and calls validate itself. The boundary test takes its numbers from finishingPackLimits, so
 * a new row there is probed without another test as long as its record has a message in the map.
 */
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "model/finishing_pack_error.h"
#include "model/finishing_pack_limits.h"
#include "model/premium_finishing_pack.h"
#include "model/support/pack_fixtures.h"

namespace zantoro {
namespace {

using testing::shippedPackDocument;
using testing::validationMessage;
using Pointer = nlohmann::json::json_pointer;
namespace m = finishing_pack_messages;

nlohmann::json balanced() {
    return shippedPackDocument(DynamicsStyle::moreDynamic);
}

// One replacement in a document, such as "/corrective/deess/ratio" with the value 1. The JSON type
// follows the literal: 2 is stored as an integer and 0.5 as a float. The pointer text is not
// copied, so use string literals.
struct Change {
    const char* pointer;
    nlohmann::json value;
};

// Applies the changes to the Balanced document and returns the validation message ("" = valid).
std::string messageAfter(std::initializer_list<Change> changes) {
    auto document = balanced();
    // The changes are applied in order and validated once at the end, so fields that depend on
    // each other can be moved together. Spell the path exactly: a missing last key is added to the
    // document rather than reported.
    for (const auto& change : changes) document[Pointer(change.pointer)] = change.value;
    return validationMessage(document);
}

// Keeps the points in the order given, without sorting or dropping duplicates, so that the order
// rules can be tested.
nlohmann::json points(std::initializer_list<std::pair<double, double>> list) {
    auto array = nlohmann::json::array();
    for (const auto& [f, g] : list) array.push_back({{"frequencyHz", f}, {"gainDb", g}});
    return array;
}

// Makes points that can fail only by their number. They rise from 0 Hz in steps of 100 Hz, so 64
// points end at 6300 Hz and 65 at 6400 Hz, inside the range the contour accepts, with a gain of
// 0.5 dB.
nlohmann::json evenPoints(size_t count) {
    auto array = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) array.push_back({{"frequencyHz", 100.0 * i}, {"gainDb", 0.5}});
    return array;
}

TEST(FinishingPackValidationTest, ShippedPacksAreValid) {
    for (auto style : allDynamicsStyles)
        EXPECT_EQ(validationMessage(shippedPackDocument(style)), "") << storedName(style);
}

TEST(FinishingPackValidationTest, ErrorDomainAndCode) {
    const Error error = finishingPackError("x");
    EXPECT_EQ(error.domain, "Zantoro.PremiumFinishingPack");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "x");
}

TEST(FinishingPackValidationTest, EdgeCases) {
    // Row has to stay an aggregate. Built with braces like this, the arrays behind its initializer
    // lists live as long as the table; through a constructor they would be gone before the loop
    // reads them.
    struct Row {
        std::initializer_list<Change> changes;
        std::string_view expected;  // "" = passes
    };
    // Several rows isolate one rule by choosing the other values with care. With pads of 8193 and
    // 9000 the order is right, so the low pad's own limit is what fails, whereas 2048 and 1024
    // fail by their order. Two points at 100 Hz pass because equal frequencies count as sorted.
    // The points 1000, 500, 200000 report the order although the last is also out of range, so
    // sorting is checked before the ranges. A ramp whose start and end are both 0.3 is refused, as
    // is a mud band from 300 to 300 Hz.
    const Row rows[] = {
        // Compatibility.
        {{{"/schemaVersion", 2}}, m::incompatible},
        {{{"/packId", "mac-loud-v1"}, {"/enginePackVersion", "mac-loud-v1"}}, m::incompatible},
        {{{"/packId", "mac-punchy-v1"}, {"/enginePackVersion", "mac-dense-v1"}}, m::incompatible},
        {{{"/enginePackVersion", "MAC-OPEN-V1"}}, m::incompatible},
        {{{"/packId", "mac-dense-v1"}, {"/enginePackVersion", "mac-dense-v1"}}, ""},
        // FIR pads.
        {{{"/fir/lowRatePad", 512}, {"/fir/highRatePad", 512}}, ""},
        {{{"/fir/lowRatePad", 8193}, {"/fir/highRatePad", 9000}}, m::fir},
        {{{"/fir/highRatePad", 16385}}, m::fir},
        {{{"/fir/lowRatePad", 2048}, {"/fir/highRatePad", 1024}}, m::fir},
        // Contour points.
        {{{"/baseContour/points", evenPoints(1)}}, m::contourPointCount},
        {{{"/baseContour/points", evenPoints(65)}}, m::contourPointCount},
        {{{"/baseContour/points", evenPoints(2)}}, ""},
        {{{"/baseContour/points", evenPoints(64)}}, ""},
        {{{"/baseContour/points", points({{0, 12}, {96000, -12}})}}, ""},
        {{{"/baseContour/points", points({{0, 12.01}, {1000, 0}})}}, m::contourInvalidPoints},
        {{{"/baseContour/points", points({{0, 0}, {96000.5, 0}})}}, m::contourInvalidPoints},
        {{{"/baseContour/points", points({{-1, 0}, {100, 0}})}}, m::contourInvalidPoints},
        {{{"/baseContour/points", points({{100, 0}, {100, 1}})}}, ""},
        {{{"/baseContour/points", points({{1000, 0}, {500, 0}, {200000, 0}})}}, m::contourUnsorted},
        {{{"/baseContour/accuracy", -1}}, m::contourAccuracy},
        {{{"/baseContour/accuracy", 11}}, m::contourAccuracy},
        {{{"/baseContour/accuracy", 10}}, ""},
        {{{"/baseContour/windowFunction", "Hann"}}, m::contourWindow},
        {{{"/baseContour/windowFunction", "nuttall"}}, ""},
        {{{"/baseContour/scale", "LogLog"}}, m::contourScale},
        {{{"/baseContour/scale", "loglin"}}, ""},
        // Preset.
        {{{"/finishingPreset/inputTrim", 0}}, m::presetLimits},
        {{{"/finishingPreset/inputTrim", 1.5}}, ""},
        {{{"/finishingPreset/highExciterFreq", 10000}, {"/finishingPreset/highExciterCeil", 10000}}, ""},
        {{{"/finishingPreset/highExciterFreq", 11000}, {"/finishingPreset/highExciterCeil", 10000}},
         m::presetLimits},
        {{{"/finishingPreset/limiterLimitDb", 0}}, ""},
        {{{"/finishingPreset/limiterLimitDb", 0.1}}, m::presetLimits},
        // Ramps and corrective ranges.
        {{{"/materialAdaptation/wideRatioFull", 0.3}, {"/materialAdaptation/wideRatioStart", 0.3}},
         m::adaptationLimits},
        {{{"/materialAdaptation/vocalRescueBrightnessHigh", 0.001}}, m::adaptationLimits},
        {{{"/corrective/mudMinHz", 300}, {"/corrective/mudMaxHz", 300}}, m::correctiveLimits},
        {{{"/corrective/resonancePeakinessFull", 5}}, m::correctiveLimits},
        // Dynamic cuts.
        {{{"/corrective/deess/ratio", 1}, {"/corrective/deess/attackMs", 0.1}}, ""},
        {{{"/corrective/deess/releaseMs", 0.5}}, m::dynamicCut},
        {{{"/corrective/resonance/ratio", 21}}, m::dynamicCut},
        // Post polish.
        {{{"/postPolish/stereoWideStartPercent", 0}}, m::postPolishLimits},
        {{{"/postPolish/stereoNarrowStartPercent", 0}}, m::postPolishLimits},
        // Root values.
        {{{"/postEncodeTruePeakMaxCorrectionPasses", 0}}, ""},
        {{{"/postEncodeTruePeakMaxCorrectionPasses", 8}}, ""},
        {{{"/postEncodeTruePeakMaxCorrectionPasses", 9}}, m::packInvalid},
        {{{"/postEncodeTruePeakMaxCorrectionPasses", -1}}, m::packInvalid},
        {{{"/postEncodeTruePeakMaxTotalTrimDb", 0}}, ""},
        {{{"/postEncodeTruePeakMaxTotalTrimDb", -0.0}}, ""},
        {{{"/postEncodeTruePeakMaxTotalTrimDb", 6}}, ""},
        {{{"/postEncodeTruePeakMaxTotalTrimDb", -0.5}}, m::packInvalid},
        {{{"/postEncodeTruePeakMaxTotalTrimDb", 6.5}}, m::packInvalid},
        {{{"/defaultDeliveryLra", 0.5}}, m::packInvalid},
        // Order of the groups: the earlier group reports.
        {{{"/baseContour/accuracy", 11}, {"/postPolish/stereoWideStartPercent", 0}}, m::contourAccuracy},
        {{{"/schemaVersion", 3}, {"/fir/lowRatePad", 1}}, m::incompatible},
        {{{"/sourceStage/highpassHz", 5}, {"/finishingPreset/inputTrim", 0}}, m::sourceStage},
        {{{"/corrective/mud/ratio", 0.5}, {"/postPolish/presenceHz", 100}}, m::dynamicCut},
        {{{"/corrective/mudMinHz", 400}, {"/corrective/mud/ratio", 0.5}}, m::correctiveLimits},
    };
    // The last rows break two groups at once and expect the message of the earlier one. With
    // mudMinHz at 400 and a mud ratio of 0.5 the corrective ranges report, not the dynamic cut,
    // although both belong to the corrective record.
    for (const auto& row : rows) {
        // The changes are written out as text because a row has no name, and without them a failed
        // comparison would not tell which row it came from.
        std::string description;
        for (const auto& change : row.changes)
            description += std::string(change.pointer) + "=" + change.value.dump() + " ";
        EXPECT_EQ(messageAfter(row.changes), row.expected) << description;
    }
}

TEST(FinishingPackValidationTest, NonFiniteValuesFailTheirGroup) {
    const auto pack = PremiumFinishingPack::fromJson(balanced());
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Turns the outcome of validate into a message, as validationMessage does for documents. An
    // exception of another type is not caught and fails the test.
    auto message = [](const PremiumFinishingPack& p) -> std::string {
        try {
            p.validate();
        } catch (const Error& e) {
            return e.description;
        }
        return "";
    };
    // The copy is reset from the untouched pack before each change, so one bad value is present at
    // a time and the message can be traced to it.
    auto p = pack;
    // Comparisons with NaN are false, so a range check that asks whether a value is too small or
    // too large would let it through. Index 1 exists because a valid contour has at least two
    // points.
    p.baseContour.points[1].gainDb = nan;
    EXPECT_EQ(message(p), m::contourInvalidPoints);
    p = pack;
    p.baseContour.points[0].frequencyHz = nan;
    EXPECT_EQ(message(p), m::contourInvalidPoints);
    p = pack;
    p.sourceStage.flatPeakRunCount = inf;
    EXPECT_EQ(message(p), m::sourceStage);
    p = pack;
    p.finishingPreset.sideAirQ = nan;  // a field without a range still has to be finite
    // The preset has one message for values that are not finite and another, presetLimits, for
    // values out of range. Material adaptation, corrective and post polish make the same
    // distinction. The source stage, the contour points and the dynamic cuts use a single message
    // for both.
    EXPECT_EQ(message(p), m::presetInvalid);
    p = pack;
    p.materialAdaptation.vocalPresenceBoostDb = -inf;
    EXPECT_EQ(message(p), m::adaptationInvalid);
    p = pack;
    p.corrective.lowMidMudScale = nan;
    EXPECT_EQ(message(p), m::correctiveInvalid);
    p = pack;
    p.corrective.harsh.attackMs = nan;
    EXPECT_EQ(message(p), m::dynamicCut);
    p = pack;
    p.postPolish.stereoCenterSlope = nan;
    EXPECT_EQ(message(p), m::postPolishInvalid);
    // Goes through root values by pointer to member, which lets one loop body set and check them.
    // The list takes members of type double.
    for (double PremiumFinishingPack::*field :
         {&PremiumFinishingPack::targetInputLufs, &PremiumFinishingPack::defaultDeliveryTruePeakDbtp,
          &PremiumFinishingPack::postEncodeTruePeakToleranceDb,
          &PremiumFinishingPack::postEncodeTruePeakMaxStepDb,
          &PremiumFinishingPack::postEncodeTruePeakMaxTotalTrimDb,
          &PremiumFinishingPack::defaultDeliveryLra}) {
        p = pack;
        p.*field = nan;
        EXPECT_EQ(message(p), m::packInvalid);
    }
}

// Every row of the limits table: its bounds pass (when inclusive), just outside fails with the group's
// message, for each of the four shipped packs.
TEST(FinishingPackValidationTest, LimitsTableBoundaries) {
    // Maps the record name of a limits row to the message its group gives. The name "dynamicCut"
    // stands for four cuts and the empty name for values at the root. The lookup below uses at(),
    // which throws for an unknown name, so a new record in the limits table needs an entry here.
    const std::map<std::string_view, std::string_view> messages = {
        {"fir", m::fir},
        {"baseContour", m::contourAccuracy},
        {"sourceStage", m::sourceStage},
        {"finishingPreset", m::presetLimits},
        {"materialAdaptation", m::adaptationLimits},
        {"corrective", m::correctiveLimits},
        {"dynamicCut", m::dynamicCut},
        {"postPolish", m::postPolishLimits},
        {"", m::packInvalid},
    };
    for (auto style : allDynamicsStyles) {
        const auto shipped = shippedPackDocument(style);
        for (const auto& limit : finishingPackLimits()) {
            std::vector<std::string> pointers;
            // One row covers the same field in four places: "ratio" gives /corrective/mud/ratio,
            // /corrective/harsh/ratio, /corrective/deess/ratio and /corrective/resonance/ratio.
            if (limit.record == "dynamicCut") {
                for (const char* cut : {"mud", "harsh", "deess", "resonance"})
                    pointers.push_back(std::string("/corrective/") + cut + "/" + std::string(limit.field));
            } else if (limit.record.empty()) {
                pointers.push_back("/" + std::string(limit.field));
            } else {
                pointers.push_back("/" + std::string(limit.record) + "/" + std::string(limit.field));
            }
            // Validates a fresh copy of the shipped document with one value replaced, so probes do
            // not influence each other.
            auto set = [&](const std::string& pointer, double value) {
                auto document = shipped;
                // An integer field is written as a JSON integer; storing the double would give the
                // document a floating-point value instead.
                if (limit.isInteger)
                    document[Pointer(pointer)] = static_cast<int64_t>(value);
                else
                    document[Pointer(pointer)] = value;
                // Keep the cross-field rules satisfied while probing one bound.
                if (limit.field == "highRatePad") document["/fir/lowRatePad"_json_pointer] = 512;
                // The reverse case: a high pad of 16384 leaves room for the low pad to reach its
                // own upper limit.
                if (limit.field == "lowRatePad") document["/fir/highRatePad"_json_pointer] = 16384;
                // An exciter frequency above the ceiling is refused, as with 11000 against 10000
                // in the table of edge cases. A frequency of 2000 keeps it below the ceiling being
                // probed.
                if (limit.field == "highExciterCeil")
                    document["/finishingPreset/highExciterFreq"_json_pointer] = 2000;
                // Likewise a ceiling of 20000 stays above the frequency being probed.
                if (limit.field == "highExciterFreq")
                    document["/finishingPreset/highExciterCeil"_json_pointer] = 20000;
                return validationMessage(document);
            };
            const std::string_view failure = messages.at(limit.record);
            for (const auto& pointer : pointers) {
                const std::string where = std::string(storedName(style)) + " " + pointer;
                // An infinite limit means the row is open on this side, so there is no value
                // outside it to try.
                if (std::isfinite(limit.lower)) {
                    // Picks the nearest value that must fail. An exclusive limit is itself
                    // refused. An inclusive one needs a step beyond: a limit of 1 gives 0 for an
                    // integer field, and about 0.9999999999999999, the next double below, for a
                    // real one.
                    const double outside = !limit.lowerInclusive ? limit.lower
                                           : limit.isInteger     ? limit.lower - 1
                                                                 : std::nextafter(limit.lower, -kUnbounded);
                    EXPECT_EQ(set(pointer, outside), failure) << where << " below";
                    // An exclusive limit has just been shown to fail, so it has no passing value
                    // to check here.
                    if (limit.lowerInclusive) {
                        EXPECT_EQ(set(pointer, limit.lower), "") << where << " at lower";
                    }
                }
                if (std::isfinite(limit.upper)) {
                    // The same choice upwards: an inclusive limit of 8 gives 9 for an integer
                    // field, and for a real one the next double, about 8.000000000000002.
                    const double outside = !limit.upperInclusive ? limit.upper
                                           : limit.isInteger     ? limit.upper + 1
                                                                 : std::nextafter(limit.upper, kUnbounded);
                    EXPECT_EQ(set(pointer, outside), failure) << where << " above";
                    if (limit.upperInclusive) {
                        EXPECT_EQ(set(pointer, limit.upper), "") << where << " at upper";
                    }
                }
            }
        }
    }
}

// Each row replaces a single value of the Balanced document, so the message belongs to that value.
// These are fixed numbers rather than values derived from the limits table, so loosening a limit
// there far enough to admit one of them fails here.
TEST(FinishingPackValidationTest, RangesFFmpegRejectsAreRefused) {
    // Values the pack format once allowed that FFmpeg 5.1's filters refuse.
    const std::pair<Change, std::string_view> rows[] = {
        {{"/sourceStage/declipWindow", 5}, m::sourceStage},
        {{"/sourceStage/declipWindow", 150}, m::sourceStage},
        {{"/sourceStage/declipOverlap", 20}, m::sourceStage},
        {{"/sourceStage/declipArtifact", 50}, m::sourceStage},
        {{"/baseContour/windowFunction", "bartlett"}, m::contourWindow},
        {{"/baseContour/accuracy", 0}, m::contourAccuracy},
        {{"/finishingPreset/limiterAttackMs", 90}, m::presetLimits},
        {{"/finishingPreset/midCompRatio", 25}, m::presetLimits},
        {{"/finishingPreset/sideCompKnee", 0.5}, m::presetLimits},
        {{"/finishingPreset/preLimitCompThreshold", 0.0005}, m::presetLimits},
        {{"/finishingPreset/lowSoftThreshold", 1.2}, m::presetLimits},
        {{"/finishingPreset/highExciterFreq", 15000}, m::presetLimits},
        {{"/finishingPreset/correctiveMudMaxCutDb", 0}, m::presetLimits},
        {{"/finishingPreset/highMixWeight", -0.2}, m::presetLimits},
        {{"/materialAdaptation/damagedDeliveryTruePeakDbtp", -10}, m::adaptationLimits},
        {{"/defaultDeliveryLra", 60}, m::packInvalid},
        // A share above 1 takes away more than there is: bright material then gets a negative exciter
        // amount and drive, which the exciter refuses.
        {{"/materialAdaptation/highTameScale", 1.2}, m::adaptationLimits},
        {{"/materialAdaptation/highTameScale", -0.1}, m::adaptationLimits},
        {{"/materialAdaptation/bassDriveTameScale", 1.5}, m::adaptationLimits},
        {{"/materialAdaptation/sideAirTameScale", 2}, m::adaptationLimits},
        {{"/materialAdaptation/sideWidthClampScale", -1}, m::adaptationLimits},
        {{"/materialAdaptation/vocalMidCompMixBoost", -0.3}, m::adaptationLimits},
    };
    for (const auto& [change, expected] : rows)
        EXPECT_EQ(messageAfter({change}), expected) << change.pointer << "=" << change.value.dump();
}

}  // namespace
}  // namespace zantoro
