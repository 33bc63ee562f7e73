/*
 * Pins how a settings preset is read from JSON, written out and read again, and how a pasted
 * document is told apart from other JSON. fromJson turns a parsed envelope into typed fields,
 * while decodeSettingsPresetDocument starts from raw text, takes either an envelope or a bare
 * options object, and returns only the options. Both report refusals as Error, and the tests check
 * its kind so that a wrong type, unusable data and a non-preset stay distinguishable. The last
 * test covers the shared text parser, whose nesting limit applies to presets and manifests alike.
 */
#include <gtest/gtest.h>

#include "model/mastering_settings_preset_envelope.h"
#include "model/persisted_library_manifest.h"
#include "model/support/pack_fixtures.h"
#include "platform/iso8601.h"

namespace zantoro {
namespace {

using testing::thrownError;

// Format, version and date must be present with the right type, but their content is not judged:
// "yesterday" is kept as plain text.
TEST(SettingsPresetEnvelopeTest, OtherFormatVersionAndDateStillRead) {
    const auto envelope = MasteringSettingsPresetEnvelope::fromJson(
        nlohmann::json::parse(R"({"format": "x", "version": 7, "createdAt": "yesterday", "options": {}})"));
    EXPECT_EQ(envelope.format, "x");
    EXPECT_EQ(envelope.version, 7);
    EXPECT_EQ(envelope.createdAt, "yesterday");
    EXPECT_FALSE(envelope.sourceTrackName);
    // An empty options object is enough, since missing options take their defaults.
    EXPECT_EQ(envelope.options, MasteringOptions::defaultOptions());
}

TEST(SettingsPresetEnvelopeTest, RequiredKeys) {
    // The first four documents each lack one key: createdAt, version, format, options. The next
    // two give version as text and as a fraction, and the last has a style name that is not
    // accepted.
    const char* documents[] = {
        R"({"format": "x", "version": 1, "options": {}})",
        R"({"format": "x", "createdAt": "d", "options": {}})",
        R"({"version": 1, "createdAt": "d", "options": {}})",
        R"({"format": "x", "version": 1, "createdAt": "d"})",
        R"({"format": "x", "version": "1", "createdAt": "d", "options": {}})",
        R"({"format": "x", "version": 1.5, "createdAt": "d", "options": {}})",
        R"({"format": "x", "version": 1, "createdAt": "d", "options": {"dynamics": "LOUD"}})",
    };
    for (const char* document : documents)
        EXPECT_THROW(MasteringSettingsPresetEnvelope::fromJson(nlohmann::json::parse(document)), Error)
            << document;
}

TEST(SettingsPresetEnvelopeTest, WriteAndReadBack) {
    MasteringOptions options;
    options.loudness = -9;
    options.dynamics = DynamicsStyle::denser;
    const auto now = *parseIso8601("2026-12-13T18:53:19Z");
    const auto named = MasteringSettingsPresetEnvelope::make(options, "Song", now);
    EXPECT_EQ(named.createdAt, "2026-12-13T18:53:19Z");
    EXPECT_EQ(named.format, "com.zantoro.mastering-settings");
    EXPECT_EQ(named.version, 1);
    const auto reread = MasteringSettingsPresetEnvelope::fromJson(nlohmann::json::parse(named.fileText()));
    EXPECT_EQ(reread, named);

    // 0xFF can never occur in UTF-8, and nlohmann's dump() throws on such a string by default. The
    // byte therefore has to be replaced before it reaches the JSON; it comes back as U+FFFD, the
    // three bytes EF BF BD.
    const auto oddName = MasteringSettingsPresetEnvelope::make(options, "Demo \xFF", now);
    EXPECT_NO_THROW(oddName.toJson().dump());
    EXPECT_EQ(
        MasteringSettingsPresetEnvelope::fromJson(nlohmann::json::parse(oddName.fileText())).sourceTrackName,
        "Demo \xEF\xBF\xBD");

    // Without a track name the key is left out, not written as null, which leaves just the four
    // keys that reading requires.
    const auto unnamed = MasteringSettingsPresetEnvelope::make(options, std::nullopt, now);
    EXPECT_FALSE(unnamed.toJson().contains("sourceTrackName"));
    EXPECT_EQ(unnamed.toJson().size(), 4u);
}

TEST(SettingsPresetDocumentTest, EnvelopeOrBareOptionsOnly) {
    const auto now = *parseIso8601("2026-12-13T18:53:19Z");
    MasteringOptions options;
    options.air = 0.4;
    EXPECT_EQ(
        decodeSettingsPresetDocument(MasteringSettingsPresetEnvelope::make(options, "x", now).fileText()),
        options);
    EXPECT_EQ(decodeSettingsPresetDocument(R"({"air": 0.4})").air, 0.4);
    // Not a preset: arbitrary objects, other JSON, text.
    for (const char* text : {R"({"name": "x"})", "{}", "[]", "3", "hello"}) {
        const Error error = thrownError([&] { decodeSettingsPresetDocument(text); });
        EXPECT_TRUE(isDecodingError(error, DecodingErrorKind::dataCorrupted)) << text;
    }
    // An envelope with a mistyped field is not read as default settings.
    const Error mistyped = thrownError([] {
        decodeSettingsPresetDocument(
            R"({"format": "com.zantoro.mastering-settings", "version": "1", "createdAt": "d", "options": {"air": 1}})");
    });
    EXPECT_TRUE(isDecodingError(mistyped, DecodingErrorKind::typeMismatch));
    // A bare object with a bad value fails with its own error.
    EXPECT_EQ(thrownError([] { decodeSettingsPresetDocument(R"({"dynamics": "PUNCHY"})"); }).description,
              "Unknown master version: PUNCHY");
}

TEST(SettingsPresetDocumentTest, ValuesAreCheckedBeforeUse) {
    // Loudness is limited to -21 to -6, so -3 becomes -6 and -90 becomes -21, while -14 lies
    // inside and is kept. The true peak moves to a permitted value, here from -1.8 to -2.0.
    EXPECT_EQ(decodeSettingsPresetDocument(R"({"loudness": -3})").loudness, -6);
    EXPECT_EQ(decodeSettingsPresetDocument(R"({"loudness": -90})").loudness, -21);
    EXPECT_EQ(decodeSettingsPresetDocument(R"({"loudness": -14})").loudness, -14);
    EXPECT_EQ(decodeSettingsPresetDocument(R"({"truePeakDbTP": -1.8})").truePeakDbTP, -2.0);
    EXPECT_EQ(decodeSettingsPresetDocument(
                  R"({"format": "x", "version": 1, "createdAt": "d", "options": {"loudness": 0}})")
                  .loudness,
              -6);
    // Numbers beyond double range are not JSON we accept.
    EXPECT_THROW(decodeSettingsPresetDocument(R"({"loudness": 1e400})"), Error);
}

// Documents from outside (a pasted text, a hand-edited manifest) nested absurdly deep are refused as not
// JSON, whatever reads them; anything that later copied or rewrote such a value would overflow the stack.
TEST(JsonDocumentTest, AbsurdNestingIsRefusedAsNotJson) {
    // The brackets balance, so the text is well-formed JSON and only its depth can be the reason
    // for refusal.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string documents[] = {
        deep,
        R"({"loudness": -14, "extra": )" + deep + "}",
        R"({"tracks": [], "extra": )" + deep + "}",
    };
    for (const auto& bytes : documents) {
        const Error error = thrownError([&] { parseJsonDocument(bytes); });
        EXPECT_TRUE(isDecodingError(error, DecodingErrorKind::dataCorrupted));
        EXPECT_EQ(error.description, "The data is not valid JSON.");
    }
    // This document also has a usable loudness, so the error cannot come from a lack of known
    // options.
    EXPECT_TRUE(isDecodingError(thrownError([&] { decodeSettingsPresetDocument(documents[1]); }),
                                DecodingErrorKind::dataCorrupted));
    EXPECT_TRUE(isDecodingError(thrownError([&] { PersistedLibraryManifest::fromFileBytes(documents[2]); }),
                                DecodingErrorKind::dataCorrupted));
    // Ordinary depth is untouched: an unknown key holding a nested value is simply ignored.
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(decodeSettingsPresetDocument(R"({"loudness": -14, "extra": )" + nested + "}").loudness, -14);
    // Brackets inside strings (and after an escaped quote) are text, not nesting.
    const std::string bracketsInText = R"({"loudness": -14, "extra": "\")" + std::string(1000, '[') + R"("})";
    // The string value starts with an escaped quote. A depth count that took it for the end of the
    // string would see 1000 opening brackets that never close.
    EXPECT_EQ(decodeSettingsPresetDocument(bracketsInText).loudness, -14);
}

}  // namespace
}  // namespace zantoro
