/*
 * Decodes premium finishing packs from JSON and checks what the decoder accepts, refuses and
 * reports. Most tests take a fresh copy of a shipped document, change one thing in it and then
 * look at either the decoded pack or the kind of error thrown. Missing keys, nulls, wrong types
 * and fractions in integer fields must fail, while extra keys are ignored. The last tests cover
 * encoding back to JSON and the equality of packs, on which the round trip check relies.
 */
#include <gtest/gtest.h>

#include "model/decoding_error.h"
#include "model/premium_finishing_pack.h"
#include "model/support/pack_fixtures.h"

namespace zantoro {
namespace {

using testing::shippedPackDocument;
using testing::thrownError;
using Pointer = nlohmann::json::json_pointer;

// Returned by value, so each test can edit its document without touching another's.
nlohmann::json balanced() {
    return shippedPackDocument(DynamicsStyle::moreDynamic);
}

// The decoded pack is thrown away, as the error is what the callers look at.
Error decodeError(const nlohmann::json& document) {
    return thrownError([&] { PremiumFinishingPack::fromJson(document); });
}

// Splits the pointer into its parent and last key, because a JSON value erases by key on the
// object that holds it. For "/fir/highRatePad" it looks up "/fir" and erases "highRatePad". A
// parent that does not exist makes at() throw, but a misspelled last key erases nothing.
void erase(nlohmann::json& document, const std::string& pointer) {
    const Pointer p(pointer);
    document.at(p.parent_pointer()).erase(p.back());
}

TEST(FinishingPackDecodingTest, MissingKeyAtAnyDepthNamesIt) {
    // Each pair is the JSON pointer to erase and the path the error must report. The report uses
    // dots, with array positions in brackets counted from 0, so "points/1" becomes "points[1]".
    const std::pair<const char*, const char*> rows[] = {
        {"/schemaVersion", "schemaVersion"},
        {"/fir/highRatePad", "fir.highRatePad"},
        {"/baseContour/points/1/gainDb", "baseContour.points[1].gainDb"},
        {"/baseContour/fft2", "baseContour.fft2"},
        {"/sourceStage/declipThreshold", "sourceStage.declipThreshold"},
        {"/finishingPreset/limiterLimitDb", "finishingPreset.limiterLimitDb"},
        {"/materialAdaptation/damagedDeliveryTruePeakDbtp", "materialAdaptation.damagedDeliveryTruePeakDbtp"},
        {"/corrective/deess/ratio", "corrective.deess.ratio"},
        {"/corrective/mud", "corrective.mud"},
        {"/postPolish/stereoNarrowExtra", "postPolish.stereoNarrowExtra"},
        {"/postEncodeTruePeakMaxTotalTrimDb", "postEncodeTruePeakMaxTotalTrimDb"},
    };
    for (const auto& [pointer, path] : rows) {
        auto document = balanced();
        erase(document, pointer);
        const Error error = decodeError(document);
        EXPECT_TRUE(isDecodingError(error, DecodingErrorKind::keyNotFound)) << pointer;
        // The debug description is the bare path; the description wraps the same path in a
        // sentence.
        EXPECT_EQ(error.debugDescription, path);
        EXPECT_EQ(error.description, std::string("The key \"") + path + "\" is missing.");
    }
}

TEST(FinishingPackDecodingTest, EveryRecordKeyIsRequired) {
    // Iterated but never edited. Each erase works on a copy, since erasing from the object being
    // walked would invalidate the iteration.
    const auto complete = balanced();
    for (const char* record : {"fir", "baseContour", "sourceStage", "finishingPreset", "materialAdaptation",
                               "corrective", "postPolish"}) {
        // Goes one level down, so a nested record such as corrective.mud is removed whole here
        // rather than key by key.
        for (const auto& [key, value] : complete[record].items()) {
            auto document = complete;
            document[record].erase(key);
            EXPECT_TRUE(isDecodingError(decodeError(document), DecodingErrorKind::keyNotFound))
                << record << "." << key;
        }
    }
    for (const auto& [key, value] : complete.items()) {
        auto document = complete;
        document.erase(key);
        EXPECT_TRUE(isDecodingError(decodeError(document), DecodingErrorKind::keyNotFound)) << key;
    }
    // The loops above try just the keys the document has, so a field absent from it would go
    // unnoticed. These counts pin the document's size and must change together with the pack's
    // fields.
    EXPECT_EQ(complete["finishingPreset"].size(), 65u);
    EXPECT_EQ(complete["materialAdaptation"].size(), 23u);
    EXPECT_EQ(complete["corrective"].size(), 26u);
    EXPECT_EQ(complete["postPolish"].size(), 26u);
    EXPECT_EQ(complete["sourceStage"].size(), 16u);
    EXPECT_EQ(complete.size(), 17u);
}

TEST(FinishingPackDecodingTest, NullAndWrongTypesFail) {
    struct Row {
        const char* pointer;
        nlohmann::json value;
        DecodingErrorKind kind;
    };
    // Null is reported as a missing value, apart from a wrong type. Nothing is converted: "1" is
    // not a number, 0 is not a boolean, true is not a number, and an empty object does not pass
    // for an empty list.
    const Row rows[] = {
        {"/schemaVersion", nullptr, DecodingErrorKind::valueNotFound},
        {"/schemaVersion", "1", DecodingErrorKind::typeMismatch},
        {"/fir/lowRatePad", "512", DecodingErrorKind::typeMismatch},
        {"/packId", 1, DecodingErrorKind::typeMismatch},
        {"/baseContour/fixed", 0, DecodingErrorKind::typeMismatch},
        {"/baseContour/points", nlohmann::json::object(), DecodingErrorKind::typeMismatch},
        {"/finishingPreset/inputTrim", true, DecodingErrorKind::typeMismatch},
        {"/corrective/harsh", nlohmann::json::array(), DecodingErrorKind::typeMismatch},
        {"/postPolish/airShelfQ", nullptr, DecodingErrorKind::valueNotFound},
    };
    for (const auto& row : rows) {
        auto document = balanced();
        document[Pointer(row.pointer)] = row.value;
        EXPECT_TRUE(isDecodingError(decodeError(document), row.kind))
            << row.pointer << " = " << row.value.dump();
    }
}

TEST(FinishingPackDecodingTest, IntegerFieldsRejectFractions) {
    const char* integerFields[] = {
        "/schemaVersion",
        "/postEncodeTruePeakMaxCorrectionPasses",
        "/fir/lowRatePad",
        "/fir/highRatePad",
        "/baseContour/accuracy",
        "/sourceStage/highpassPasses",
        "/sourceStage/declipWindow",
        "/sourceStage/declipOverlap",
        "/sourceStage/declipArtifact",
        "/sourceStage/declipThreshold",
    };
    for (const char* pointer : integerFields) {
        auto document = balanced();
        document[Pointer(pointer)] = 3.5;
        const Error error = decodeError(document);
        EXPECT_TRUE(isDecodingError(error, DecodingErrorKind::typeMismatch)) << pointer;
        // Beyond the 64-bit range is not an integer either (nlohmann alone would wrap it).
        document[Pointer(pointer)] = 18446744073709551615ull;
        // 18446744073709551615 is 2^64 - 1, above the signed 64-bit maximum of
        // 9223372036854775807. Wrapped, it would arrive as -1 and look like an ordinary integer.
        EXPECT_TRUE(isDecodingError(decodeError(document), DecodingErrorKind::typeMismatch)) << pointer;
    }
    // An integral float is the integer it spells.
    auto document = balanced();
    document["/sourceStage/highpassPasses"_json_pointer] = 2.0;
    EXPECT_EQ(PremiumFinishingPack::fromJson(document).sourceStage.highpassPasses, 2);
    // flatPeakRunCount is a count held as a number.
    document["/sourceStage/flatPeakRunCount"_json_pointer] = 3.5;
    // The same 3.5 that the integer fields refuse must come through unchanged here.
    EXPECT_EQ(PremiumFinishingPack::fromJson(document).sourceStage.flatPeakRunCount, 3.5);
}

TEST(FinishingPackDecodingTest, IntegersReadAsNumbersAndExtraKeysAreIgnored) {
    auto document = balanced();
    // Stored in the document as a JSON integer, so this shows that a floating-point field takes 2
    // as well as 2.0.
    document["/finishingPreset/midCompRatio"_json_pointer] = 2;
    document["comment"] = "extra";
    document["/corrective/deess/extra"_json_pointer] = {1, 2};
    document["/baseContour/points/0/note"_json_pointer] = "x";
    document["/finishingPreset/unknownKnob"_json_pointer] = 4;
    const auto pack = PremiumFinishingPack::fromJson(document);
    EXPECT_EQ(pack.finishingPreset.midCompRatio, 2.0);

    // Has the same ratio but none of the extra keys. Equal packs prove that the extras left no
    // trace at any depth.
    auto plain = balanced();
    plain["/finishingPreset/midCompRatio"_json_pointer] = 2;
    EXPECT_EQ(pack, PremiumFinishingPack::fromJson(plain));
}

// Decoding checks shape and validation checks meaning. An empty list is a well-formed array, so it
// gets through the first step and is turned down by the second.
TEST(FinishingPackDecodingTest, EmptyPointsDecodeButDoNotValidate) {
    auto document = balanced();
    document["/baseContour/points"_json_pointer] = nlohmann::json::array();
    const auto pack = PremiumFinishingPack::fromJson(document);
    EXPECT_TRUE(pack.baseContour.points.empty());
    EXPECT_EQ(testing::validationMessage(document), "The premium contour has an invalid number of points.");
}

TEST(FinishingPackDecodingTest, EncodingRoundTripKeepsEveryValueAndOrder) {
    for (auto style : allDynamicsStyles) {
        const auto pack = PremiumFinishingPack::fromJson(shippedPackDocument(style));
        // Key order can be tested on this ordered value only, because a plain nlohmann::json sorts
        // its keys. The comparison of packs goes through dumped text, so it also shows that the
        // numbers survive printing and parsing.
        const OrderedJson encoded = pack.toJson();
        EXPECT_EQ(PremiumFinishingPack::fromJson(nlohmann::json::parse(encoded.dump())), pack);
        // Declaration order of the preset's keys.
        size_t i = 0;
        for (const auto& [key, value] : encoded["finishingPreset"].items())
            EXPECT_EQ(key, kPremiumFinishingPresetFields[i++].key);
        // Positions count from 0, so these are the 50th and 51st keys. Naming them literally
        // catches a reorder of the field table, which the loop above would follow without failing.
        EXPECT_EQ(std::next(encoded["finishingPreset"].items().begin(), 49).key(), "limiterLimitDb");
        EXPECT_EQ(std::next(encoded["finishingPreset"].items().begin(), 50).key(), "midBloomCutGain");
    }
}

TEST(FinishingPackDecodingTest, EqualityIsFieldWise) {
    const auto pack = PremiumFinishingPack::fromJson(balanced());
    auto other = pack;
    EXPECT_EQ(pack, other);
    // A change two levels down must reach the comparison of the whole pack.
    other.corrective.resonance.ratio += 0.5;
    EXPECT_NE(pack, other);
    other = pack;
    other.baseContour.points.pop_back();
    EXPECT_NE(pack, other);
    other = pack;
    other.finishingPreset.preLimitLowBypassTrimDb = -0.0;  // 0 equals -0
    // If the pack's trim is zero, its negative twin goes in; otherwise the pack's own value goes
    // back. Either way the two must compare equal, whatever number the shipped pack holds.
    other.finishingPreset.preLimitLowBypassTrimDb = pack.finishingPreset.preLimitLowBypassTrimDb == 0
                                                        ? -0.0
                                                        : pack.finishingPreset.preLimitLowBypassTrimDb;
    EXPECT_EQ(pack, other);
    // NaN is unequal to itself, so a pack that holds one does not even equal itself.
    other.finishingPreset.inputTrim = std::nan("");
    EXPECT_NE(other, other);
    // The four cuts are separate values.
    other = pack;
    // Edits one cut and checks that another, deess, stays as it was, so the cuts share no storage.
    other.corrective.mud.attackMs = 33;
    EXPECT_NE(other.corrective.mud, other.corrective.harsh);
    EXPECT_EQ(other.corrective.deess, pack.corrective.deess);
}

}  // namespace
}  // namespace zantoro
