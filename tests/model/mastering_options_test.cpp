/*
 * Checks the record of mastering options: its defaults, its decoding from JSON, its encoding, and
 * its equality and hash. Decoding fills missing keys from the defaults, snaps the true peak to a
 * list of allowed values, limits the ambience depth to 0 to 100 and gives up on the whole record
 * at the first bad value. Encoding has to write the keys in the order of kMasteringOptionKeys and
 * give text that decodes to an equal record. The decode helpers here use the same fromJson that
 * the round trips use.
 */
#include <cmath>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "model/mastering_options.h"

namespace zantoro {
namespace {

// The text must be valid JSON. A syntax error raises the JSON library's own exception, which
// decodeError below does not catch.
MasteringOptions decode(const char* text) {
    return MasteringOptions::fromJson(nlohmann::json::parse(text));
}

// Returns the error that decoding throws. If none comes, the failure is recorded and an empty
// error returned, because the fatal GoogleTest macros cannot be used in a function that returns a
// value.
Error decodeError(const char* text) {
    try {
        decode(text);
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "expected an error for " << text;
    return Error("", 0, "");
}

TEST(MasteringOptionsTest, DefaultRecord) {
    const auto& d = MasteringOptions::defaultOptions();
    EXPECT_EQ(d.loudness, -11.2);
    EXPECT_EQ(d.truePeakDbTP, -1.0);
    EXPECT_EQ(d.bassWeight, 0);
    EXPECT_EQ(d.lowMidCleanup, 0.05);
    EXPECT_EQ(d.air, 0.05);
    EXPECT_EQ(d.presence, 0.05);
    EXPECT_EQ(d.stereoWidth, 7.0);
    EXPECT_EQ(d.harshnessControl, 0.08);
    EXPECT_EQ(d.vocalFocus, 0);
    EXPECT_EQ(d.masteringStrength, 0);
    EXPECT_EQ(d.toneTilt, 0);
    EXPECT_EQ(d.warmth, 0);
    EXPECT_EQ(d.bassTightness, 0);
    EXPECT_EQ(d.ambienceDepth, 0);
    EXPECT_EQ(d.ambience, MasteringAmbienceAmount::off);
    EXPECT_EQ(d.ambienceStyle, MasteringAmbienceStyle::naturalRoom);
    EXPECT_EQ(d.dynamics, DynamicsStyle::moreDynamic);
    EXPECT_EQ(decode("{}"), d);
    // The same address shows that the defaults are one shared object and not built anew for each
    // call.
    EXPECT_EQ(&MasteringOptions::defaultOptions(), &d);
}

TEST(MasteringOptionsTest, TruePeakSnap) {
    // A value goes to the nearest allowed one, and a tie to the higher: -1.75 is 0.25 away from
    // both -1.5 and -2.0 and gives -1.5, and -0.125 gives 0. Infinity and NaN do not go to an end
    // of the list but give the default of -1.0.
    const std::pair<double, double> rows[] = {
        {-0.9, -1.0},
        {-1.75, -1.5},
        {-0.125, 0},
        {-0.375, -0.25},
        {0.4, 0},
        {-3.5, -2.0},
        {-1.0, -1.0},
        {-1.6, -1.5},
        {-1.8, -2.0},
        {-0.6, -0.5},
        {-0.0, 0},
        {-1.125, -1.0},
        // Far outside the list: its nearest end, never a rounding tie between two distances of ~1e308.
        {-1000.0, -2.0},
        {-1e308, -2.0},
        {-std::numeric_limits<double>::max(), -2.0},
        {1e308, 0},
        {std::numeric_limits<double>::max(), 0},
        {std::numeric_limits<double>::infinity(), -1.0},
        {-std::numeric_limits<double>::infinity(), -1.0},
        {std::nan(""), -1.0},
    };
    for (const auto& [input, expected] : rows) {
        EXPECT_EQ(normalizedTruePeak(input), expected) << input;
        // JSON has no infinity or NaN, so only finite values are also sent through the decoder,
        // which has to snap in the same way.
        if (std::isfinite(input)) {
            nlohmann::json json = {{"truePeakDbTP", input}};
            EXPECT_EQ(MasteringOptions::fromJson(json).truePeakDbTP, expected) << input;
        }
    }
    // Allowed values stay as they are, so reading a stored record again does not move its true
    // peak.
    for (double allowed : allowedTruePeakValues) EXPECT_EQ(normalizedTruePeak(allowed), allowed);
}

TEST(MasteringOptionsTest, LimiterCeiling) {
    // The true peak is snapped first and the ceiling set 0.06 below it: -1.0 gives -1.06, and 0.5
    // snaps to 0 and gives -0.06.
    EXPECT_EQ(limiterCeiling(-1.0), (LimiterCeiling{-1.06, -1.0}));
    EXPECT_EQ(limiterCeiling(0.5), (LimiterCeiling{-0.06, 0}));
    EXPECT_EQ(limiterCeiling(std::numeric_limits<double>::infinity()), (LimiterCeiling{-1.06, -1.0}));
    EXPECT_EQ(limiterCeiling(std::nan("")), (LimiterCeiling{-1.06, -1.0}));
    // The value -2.5 snaps to -2.0, and -2.0 - 0.06 may differ from the literal -2.06 in the last
    // bits, which this comparison allows.
    EXPECT_DOUBLE_EQ(limiterCeiling(-2.5).ceiling, -2.06);
    EXPECT_EQ(limiterCeiling(-2.5).truePeak, -2.0);
}

TEST(MasteringOptionsTest, AmbienceDepthDefaultsAndLimits) {
    // Without a depth the amount decides: medium gives 55, light 30 and off 0. A null counts as
    // missing. A depth that is given wins over the amount and is limited, so 150 becomes 100 and
    // -5 becomes 0.
    const std::pair<const char*, double> rows[] = {
        {R"({"ambience": "medium"})", 55},
        {R"({"ambience": "Light"})", 30},
        {R"({"ambience": "off"})", 0},
        {R"({})", 0},
        {R"({"ambience": "medium", "ambienceDepth": null})", 55},
        {R"({"ambienceDepth": 150})", 100},
        {R"({"ambienceDepth": -5})", 0},
        {R"({"ambienceDepth": 0})", 0},
        {R"({"ambienceDepth": 100})", 100},
        {R"({"ambienceDepth": 42.5})", 42.5},
    };
    for (const auto& [text, depth] : rows) EXPECT_EQ(decode(text).ambienceDepth, depth) << text;
    // The amount and the depth are kept apart.
    const auto kept = decode(R"({"ambience": "off", "ambienceDepth": 40})");
    EXPECT_EQ(kept.ambience, MasteringAmbienceAmount::off);
    EXPECT_EQ(kept.ambienceDepth, 40);
}

TEST(MasteringOptionsTest, StylesAndVersions) {
    // Both spellings of the wide hall are accepted and read as the natural room, unlike the
    // unknown name "hall", which is an error in the failure test below.
    EXPECT_EQ(decode(R"({"ambienceStyle": "wide_hall"})").ambienceStyle, MasteringAmbienceStyle::naturalRoom);
    EXPECT_EQ(decode(R"({"ambienceStyle": "Wide Hall"})").ambienceStyle, MasteringAmbienceStyle::naturalRoom);
    EXPECT_EQ(decode(R"({"ambienceStyle": "soft_plate"})").ambienceStyle, MasteringAmbienceStyle::softPlate);
    EXPECT_EQ(decode(R"({"ambienceStyle": "Soft Plate"})").ambienceStyle, MasteringAmbienceStyle::softPlate);
    // These four spellings are accepted one by one; case is not ignored in general, since "PUNCHY"
    // is refused below.
    for (const char* text : {R"({"dynamics": "Punchy"})", R"({"dynamics": "punchy"})",
                             R"({"dynamics": "Punchier"})", R"({"dynamics": "punchier"})"})
        EXPECT_EQ(decode(text).dynamics, DynamicsStyle::punchier) << text;
}

TEST(MasteringOptionsTest, FailuresFailTheWholeRecord) {
    struct Row {
        const char* text;
        DecodingErrorKind kind;
        const char* description;  // nullptr: not checked
    };
    const Row rows[] = {
        {R"({"dynamics": "PUNCHY"})", DecodingErrorKind::dataCorrupted, "Unknown master version: PUNCHY"},
        {R"({"ambience": "MEDIUM"})", DecodingErrorKind::dataCorrupted, "Unknown ambience amount: MEDIUM"},
        {R"({"ambienceStyle": "hall"})", DecodingErrorKind::dataCorrupted, "Unknown ambience style: hall"},
        {R"({"loudness": "loud"})", DecodingErrorKind::typeMismatch,
         "The value at \"loudness\" is not a number."},
        {R"({"air": true})", DecodingErrorKind::typeMismatch, nullptr},
        {R"({"dynamics": 1})", DecodingErrorKind::typeMismatch, nullptr},
        {R"([])", DecodingErrorKind::typeMismatch, nullptr},
        {R"("Balanced")", DecodingErrorKind::typeMismatch, nullptr},
    };
    for (const auto& row : rows) {
        const Error error = decodeError(row.text);
        EXPECT_EQ(error.domain, kDecodingErrorDomain) << row.text;
        // The error code is the number of the decoding error kind.
        EXPECT_EQ(error.code, static_cast<int64_t>(row.kind)) << row.text;
        if (row.description) {
            EXPECT_EQ(error.description, row.description) << row.text;
        }
    }
    // The first failure in read order wins: loudness before dynamics.
    EXPECT_EQ(decodeError(R"({"dynamics": "x", "loudness": "y"})").debugDescription, "loudness");
}

TEST(MasteringOptionsTest, NestedCodingPathNamesTheKey) {
    try {
        // The second argument is the path of the record in its document; the failing key is added
        // to it after a dot.
        MasteringOptions::fromJson(nlohmann::json::parse(R"({"air": "x"})"), "tracks[0].options");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.debugDescription, "tracks[0].options.air");
    }
}

TEST(MasteringOptionsTest, EncodingRoundTripAndKeys) {
    const OrderedJson encoded = MasteringOptions::defaultOptions().toJson();
    // The size is checked first and stops the test, because the loop uses a running index into the
    // key list and more entries would run past its end. OrderedJson keeps insertion order, which
    // is what makes the comparison of positions meaningful.
    ASSERT_EQ(encoded.size(), 17u);
    size_t i = 0;
    for (const auto& [key, value] : encoded.items()) EXPECT_EQ(key, kMasteringOptionKeys[i++]);
    EXPECT_EQ(encoded["dynamics"], "Balanced");
    EXPECT_EQ(encoded["ambience"], "off");
    EXPECT_EQ(encoded["ambienceStyle"], "natural_room");
    // Goes through text rather than handing over the JSON value, so the way numbers are written is
    // tested too.
    const auto reread = MasteringOptions::fromJson(nlohmann::json::parse(jsonText(encoded, false, false)));
    EXPECT_EQ(reread, MasteringOptions::defaultOptions());

    MasteringOptions custom;
    // The values have to be ones that decoding leaves alone, such as a true peak of -0.5 and a
    // depth within 0 to 100; otherwise the record read back would differ.
    custom.loudness = -9.5;
    custom.truePeakDbTP = -0.5;
    custom.bassWeight = 0.3;
    custom.toneTilt = -1.25;
    custom.ambienceDepth = 33;
    custom.ambience = MasteringAmbienceAmount::light;
    custom.ambienceStyle = MasteringAmbienceStyle::softPlate;
    custom.dynamics = DynamicsStyle::denser;
    const OrderedJson customJson = custom.toJson();
    EXPECT_EQ(customJson["dynamics"], "Dense");
    EXPECT_EQ(MasteringOptions::fromJson(nlohmann::json::parse(customJson.dump())), custom);
}

TEST(MasteringOptionsTest, NonFiniteNumbersAreNeverWritten) {
    MasteringOptions options;
    options.air = std::nan("");
    options.loudness = -std::numeric_limits<double>::infinity();
    options.ambienceDepth = std::numeric_limits<double>::infinity();
    const OrderedJson json = options.toJson();
    // A number that is not finite is replaced by the default of its field when written. The JSON
    // library would write it as null, which the search at the end rules out.
    EXPECT_EQ(json["air"], MasteringOptions::defaultOptions().air);
    EXPECT_EQ(json["loudness"], MasteringOptions::defaultOptions().loudness);
    EXPECT_EQ(json["ambienceDepth"], 0.0);
    EXPECT_EQ(json.dump().find("null"), std::string::npos);
}

TEST(MasteringOptionsTest, EqualityAndHashing) {
    MasteringOptions a;
    MasteringOptions b;
    // Negative zero equals zero, so both records must have the same hash; hashing the raw bits
    // would break that.
    b.bassWeight = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<MasteringOptions>{}(a), std::hash<MasteringOptions>{}(b));
    b.dynamics = DynamicsStyle::neutral;
    EXPECT_NE(a, b);
    // Each field takes part in equality.
    for (std::string_view keyView : kMasteringOptionKeys) {
        const std::string key(keyView);
        // Only one key is set and the others take their defaults, so a difference can come from
        // this field alone. The replacements must differ from the default and survive decoding:
        // 17.0 also fits the depth range, while the true peak needs a value from its list.
        nlohmann::json changed = nlohmann::json::object();
        if (key == "ambience")
            changed[key] = "light";
        else if (key == "ambienceStyle")
            changed[key] = "soft_plate";
        else if (key == "dynamics")
            changed[key] = "Dense";
        else if (key == "truePeakDbTP")
            changed[key] = -2.0;
        else
            changed[key] = 17.0;
        EXPECT_NE(MasteringOptions::fromJson(changed), a) << key;
    }
    MasteringOptions withNaN;
    withNaN.warmth = std::nan("");
    // NaN is not equal to itself, and the record takes this over, so a record holding one does not
    // even equal itself.
    EXPECT_NE(withNaN, withNaN);

    // The fresh record equals a and is dropped as a duplicate, while b differs in its dynamics,
    // which leaves two.
    std::unordered_set<MasteringOptions> set{a, b, MasteringOptions{}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(MasteringOptionsTest, UnknownKeysAreIgnoredAndToneControlsAreNotClamped) {
    const auto options = decode(R"({"stereoWidth": 250, "bassWeight": -40, "foo": {"bar": 1}})");
    EXPECT_EQ(options.stereoWidth, 250);
    EXPECT_EQ(options.bassWeight, -40);
}

}  // namespace
}  // namespace zantoro
