/*
 * Checks that two fast ways of reading number arrays agree with the plain JSON parser to the last
 * bit. One packs the arrays under chosen keys while it parses a document in memory. The other
 * scans an opened file, leaves those arrays undecoded and reads them from the file when they are
 * needed. The inputs cover number notations, malformed arrays, damaged documents and strings that
 * resemble the parser's placeholder, and the numbers or errors of both sides are compared. The
 * last tests do this for a whole library manifest and for a file that is replaced or cut short
 * after opening.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "model/json_fields.h"
#include "model/packed_number_arrays.h"
#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

// A key listed here holds a number array itself.
constexpr std::string_view kArrayKeys[] = {"waveformValues"};
// A key listed here holds an object whose members are number arrays, such as "punchy" inside
// "versions".
constexpr std::string_view kMapKeys[] = {"versions"};
const PackedNumberArrayKeys kKeys{kArrayKeys, kMapKeys};

// What reading the numbers of one array gives: the numbers, or the error.
using Outcome = std::variant<std::vector<double>, Error>;

// Compares bits, since == would take -0.0 and 0.0 as equal. The sizes are compared first so that
// memcmp stays inside both arrays, and empty arrays skip it because their data pointer may be
// null.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Compares what two readers made of the same input: the same numbers, or errors that agree in
// domain, code and both descriptions.
void expectSameOutcome(const Outcome& fast, const Outcome& generic, const std::string& what) {
    // Both sides must hold the same kind of result before std::get is used, which throws for the
    // wrong one. The assertion leaves this function only; the calling test goes on.
    ASSERT_EQ(fast.index(), generic.index()) << what;
    if (const auto* numbers = std::get_if<std::vector<double>>(&generic)) {
        EXPECT_TRUE(sameBits(std::get<0>(fast), *numbers)) << what;  // -0.0 and 0.0 differ here
        return;
    }
    const Error& a = std::get<Error>(fast);
    const Error& b = std::get<Error>(generic);
    EXPECT_EQ(a.domain, b.domain) << what;
    EXPECT_EQ(a.code, b.code) << what;
    EXPECT_EQ(a.description, b.description) << what;
    EXPECT_EQ(a.debugDescription, b.debugDescription) << what;
}

// Reads the array under a named key, the one inside a named map and the one under a key that is
// not named. If the document does not parse, its error stands for all three, so the result has
// three entries either way and callers can compare them by index.
template <class Parse>
std::vector<Outcome> readAll(const std::string& document, Parse parse) {
    nlohmann::json value;
    try {
        value = parse(document);
    } catch (const Error& error) {
        return {error, error, error};
    }
    std::vector<Outcome> outcomes;
    for (const auto* path : {"/waveformValues", "/versions/punchy", "/other"}) {
        try {
            // The path is passed for use in error messages and is the same for both readers, so a
            // difference in the message comes from the reading itself.
            outcomes.emplace_back(jsonDoubleArray(value.at(nlohmann::json::json_pointer(path)), path));
        } catch (const Error& error) {
            outcomes.emplace_back(error);
        }
    }
    return outcomes;
}

// The buffer sizes the file's deferring scan is tried with: every array, key and string then straddles
// a buffer's end somewhere, or fits in one.
constexpr size_t kScanBuffers[] = {1, 3, 16, 17, 1 << 20};

// `text` as a file of its own, opened.
std::shared_ptr<const OpenedFile> openedText(const zantoro::testing::TemporaryFolder& folder,
                                             const std::string& text) {
    // The hash of the text names the file, so different texts in one folder do not overwrite each
    // other, and the same text simply writes its file again.
    const auto path =
        folder.path() / ("document-" + std::to_string(std::hash<std::string>{}(text)) + ".json");
    writeFileAtomically(path, text);
    return OpenedFile::open(path);
}

// The value "either" is for input where packing is left open and only the numbers have to agree.
enum class Packed { yes, no, either };

// One array text and whether it should be packed. The name becomes part of the test name, so it
// has to be unique and made of letters and digits.
struct ArrayCase {
    const char* name;
    const char* text;
    Packed packed;
};

// GoogleTest finds this function by its name and argument type; without it, a failing case would
// be printed as the raw bytes of the struct.
void PrintTo(const ArrayCase& c, std::ostream* out) {
    *out << c.name;
}

// The texts probe the edges of the number grammar and of exact conversion. The largest power of
// ten that a double holds exactly is 1e22, so 7e22 is reached with one rounding while 1e23 is past
// that point. One integer, as in [1, 0.5], keeps the whole array generic: as packed doubles it
// could not give back the integer type. Texts such as [01.5] or [0.5,] are not valid JSON, and
// there both readers have to fail alike.
const ArrayCase kCases[] = {
    {"Simple", "[0.5, 0.25]", Packed::yes},
    {"StoredLevels", "[0.2006,0.7993,1.0,0.0,1e-04,0.0001]", Packed::yes},
    {"Exponents", "[1e-4, 1.5E+3, 2e2, -3.25e-2, 1E0, 7e-22, 7e22]", Packed::yes},
    {"Negative", "[-0.5, -1.0, -0.0001]", Packed::yes},
    {"SignedZeros", "[-0.0, 0.0, -0e0, 0e5, 0.000]", Packed::yes},
    {"Whitespace", "[ \n\t0.5 ,\r\n 0.25\t]", Packed::yes},
    {"FullPrecision",
     "[0.123456789012345678, 0.30000000000000004, 2.2250738585072014e-308, 1.7976931348623157e308]",
     Packed::yes},
    {"ManyDigits", "[123456789012345678901234.5, 0.1000000000000000055511151231257827]", Packed::yes},
    {"BeyondExactPowers", "[1e23, 1.0e-23, 123.456e20]", Packed::yes},
    {"Underflow", "[1e-400, 5e-324]", Packed::either},
    {"IntegersStayGeneric", "[1, 0.5]", Packed::no},
    {"Empty", "[]", Packed::no},
    {"Nested", "[[0.5]]", Packed::no},
    {"TrailingComma", "[0.5,]", Packed::no},
    {"MissingComma", "[0.5 0.25]", Packed::no},
    {"LeadingDot", "[.5]", Packed::no},
    {"TrailingDot", "[1.]", Packed::no},
    {"LeadingZero", "[01.5]", Packed::no},
    {"BareExponent", "[1e]", Packed::no},
    {"SignedExponentWithoutDigits", "[1.5e+]", Packed::no},
    {"LoneMinus", "[-]", Packed::no},
    {"SpaceAfterMinus", "[- 1.5]", Packed::no},
    {"PlusSign", "[+1.0]", Packed::no},
    {"Overflow", "[1e999]", Packed::no},
    {"NotANumber", "[NaN]", Packed::no},
    {"Null", "[0.5, null]", Packed::no},
    {"String", "[\"0.5\"]", Packed::no},
    {"Boolean", "[true]", Packed::no},
    {"HexFloat", "[0x1p3]", Packed::no},
    {"Unterminated", "[0.5, 0.25", Packed::no},
};

class PackedNumberArrays : public ::testing::TestWithParam<ArrayCase> {};

// The fast path reads exactly what the generic parser reads, or fails with its very error.
TEST_P(PackedNumberArrays, ReadLikeTheGenericParser) {
    // The same text goes into three places, two with packed keys and one without, so a malformed
    // array breaks the document as a whole for both readers.
    const std::string array = GetParam().text;
    const std::string document = "{\"waveformValues\": " + array + ", \"versions\": {\"punchy\": " + array +
                                 "}, \"other\": " + array + "}";
    const auto fast = readAll(
        document, [](const std::string& text) { return parseJsonDocumentPackingNumbers(text, kKeys); });
    const auto generic = readAll(document, [](const std::string& text) { return parseJsonDocument(text); });
    for (size_t i = 0; i < fast.size(); ++i)
        expectSameOutcome(fast[i], generic[i], "array " + std::to_string(i));

    nlohmann::json packed;
    try {
        // Parsed once more to look at the document itself, because readAll returns only the
        // numbers taken from it.
        packed = parseJsonDocumentPackingNumbers(document, kKeys);
    } catch (const Error&) {
        return;  // compared above
    }
    if (GetParam().packed != Packed::either) {
        const bool expected = GetParam().packed == Packed::yes;
        EXPECT_EQ(isPackedNumberArray(packed["waveformValues"]), expected);
        EXPECT_EQ(isPackedNumberArray(packed["versions"]["punchy"]), expected);
    }
    EXPECT_FALSE(isPackedNumberArray(packed["other"])) << "only the named keys are packed";
    // Expanded again, the document is the generic one, number types included ("1.0" stays a float).
    EXPECT_EQ(expandedPackedNumbers(packed).dump(), parseJsonDocument(document).dump());
}

// Read from a file with its arrays deferred, through buffers of every size: a document the generic parser
// reads is read the same (what the scan does not take is left to the caller's whole parse), and a
// deferred array decodes to the very numbers the generic parser gives.
TEST_P(PackedNumberArrays, DeferredFromAFileReadLikeTheGenericParser) {
    const std::string array = GetParam().text;
    const std::string document = "{\"waveformValues\": " + array + ", \"versions\": {\"punchy\": " + array +
                                 "}, \"other\": " + array + "}";
    // Stays empty when the generic parser refuses the document, which then decides what a deferred
    // array may give.
    std::optional<nlohmann::json> generic;
    try {
        generic = parseJsonDocument(document);
    } catch (const Error&) {
    }
    // Declared before the opened file, so it is destroyed after this function's hold on the file
    // is released.
    const zantoro::testing::TemporaryFolder folder;
    const auto file = openedText(folder, document);
    for (const size_t buffer : kScanBuffers) {
        SCOPED_TRACE("buffer of " + std::to_string(buffer) + " bytes");
        const auto deferred = parseJsonFileDeferringNumbers(file, kKeys, buffer);
        // The scan may decline a document. The caller then parses it as a whole, which the test
        // above covers.
        if (!deferred) continue;
        for (const auto* path : {"/waveformValues", "/versions/punchy"}) {
            const auto& value = deferred->at(nlohmann::json::json_pointer(path));
            // An array that was not deferred is still compared through the expanded document
            // further down.
            if (!isDeferredNumberArray(value)) continue;
            const auto numbers = deferredNumbers(deferredNumberArray(value));
            if (!generic) {
                // Only number characters, but no valid array: it reads as none.
                EXPECT_FALSE(numbers) << path;
                continue;
            }
            ASSERT_TRUE(numbers) << path;
            EXPECT_TRUE(
                sameBits(*numbers, jsonDoubleArray(generic->at(nlohmann::json::json_pointer(path)), path)))
                << path;
        }
        // Expanding reads the deferred arrays back in, so this compares the entire document,
        // number types and the array under the unnamed key included.
        if (generic) EXPECT_EQ(expandedPackedNumbers(*deferred).dump(), generic->dump());
        // Without this check a scan that deferred nothing would pass the comparisons above
        // unnoticed.
        if (GetParam().packed == Packed::yes)
            EXPECT_TRUE(isDeferredNumberArray((*deferred)["waveformValues"]));
    }
}

// The name of the case ends the test name, as in
// Cases/PackedNumberArrays.ReadLikeTheGenericParser/Simple, so one case can be run alone.
INSTANTIATE_TEST_SUITE_P(Cases, PackedNumberArrays, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ArrayCase>& info) { return info.param.name; });

TEST(PackedNumberArraysTest, RandomNumbersInEveryNotationReadBitForBit) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> level(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::string array = "[";
    for (int i = 0; i < 20000; ++i) {
        double value = level(random);
        // A third of the values become negative and are scaled by up to 30 powers of ten either
        // way. As 3 and 4 share no factor, each of the four notations below meets both kinds of
        // value.
        if (i % 3 == 1) value = -value * std::pow(10.0, exponent(random));
        // The longest text comes from the fixed notation: a sign, about 30 digits, the point and 6
        // decimals, some 38 characters, so the conversions fit.
        char buffer[64];
        std::to_chars_result written{};
        // Some notations round the value, the first scientific one to three decimals. That does no
        // harm, since the two readers are compared with each other and not with the value drawn
        // here.
        switch (i % 4) {
            case 0:
                written = std::to_chars(buffer, buffer + sizeof buffer, value);  // shortest
                break;
            case 1:
                written =
                    std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 3);
                break;
            case 2:
                written =
                    std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 16);
                break;
            default:
                written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
                break;
        }
        std::string text(buffer, written.ptr);
        // A whole number can come out without a point or exponent. "-3" is then made "-3.0",
        // because a single integer would keep the whole array from being packed. A text like
        // "1e+20" already counts as floating point.
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        array += (i ? "," : "") + text;
    }
    array += "]";
    const std::string document = "{\"waveformValues\": " + array + "}";
    const auto packed = parseJsonDocumentPackingNumbers(document, kKeys);
    // Has to hold before the comparison, which would otherwise set the generic reader against
    // itself.
    ASSERT_TRUE(isPackedNumberArray(packed["waveformValues"]));
    EXPECT_TRUE(sameBits(jsonDoubleArray(packed["waveformValues"], "waveformValues"),
                         jsonDoubleArray(parseJsonDocument(document)["waveformValues"], "waveformValues")));
}

TEST(PackedNumberArraysTest, DamagedDocumentsFailWithTheGenericError) {
    // The arrays are intact and the damage mostly comes after them, so the packing reader has
    // already taken an array out when it meets the error and must still report it like the generic
    // parser.
    const char* documents[] = {
        R"({"waveformValues": [0.5], "name": tru})",
        R"({"waveformValues": [0.5], "name": "unterminated})",
        R"({"waveformValues": [0.5]} trailing)",
        R"({"waveformValues": [0.5], "versions": {"punchy": [0.25]})",
        R"({"waveformValues": [0.5]]})",
        R"([{"waveformValues": [0.5]}, )",
    };
    for (const char* document : documents) {
        // Both outcomes start as empty numbers. If only one reader throws, the two hold different
        // kinds of result and the comparison fails.
        Outcome fast = std::vector<double>{};
        Outcome generic = std::vector<double>{};
        try {
            parseJsonDocumentPackingNumbers(document, kKeys);
            ADD_FAILURE() << document;
        } catch (const Error& error) {
            fast = error;
        }
        try {
            parseJsonDocument(document);
        } catch (const Error& error) {
            generic = error;
        }
        expectSameOutcome(fast, generic, document);
        // The file's deferring scan leaves them to the whole parse, which fails as above.
        const zantoro::testing::TemporaryFolder folder;
        for (const size_t buffer : kScanBuffers)
            EXPECT_FALSE(parseJsonFileDeferringNumbers(openedText(folder, document), kKeys, buffer))
                << document;
    }

    // Nested past the depth limit behind a packed array: refused like the generic parser refuses it.
    const std::string deep =
        "{\"waveformValues\": [0.5], \"x\": " + std::string(600, '[') + std::string(600, ']') + "}";
    // The brackets in this document are balanced, so its depth of over 600 levels is the only
    // reason to refuse it.
    Outcome fast = std::vector<double>{};
    Outcome generic = std::vector<double>{};
    try {
        parseJsonDocumentPackingNumbers(deep, kKeys);
    } catch (const Error& error) {
        fast = error;
    }
    try {
        parseJsonDocument(deep);
    } catch (const Error& error) {
        generic = error;
    }
    // Two readers that both accepted the document would leave two empty outcomes, which compare as
    // equal, so the error is required first.
    ASSERT_TRUE(std::holds_alternative<Error>(generic));
    expectSameOutcome(fast, generic, "deep");
    const zantoro::testing::TemporaryFolder folder;
    EXPECT_FALSE(parseJsonFileDeferringNumbers(openedText(folder, deep), kKeys));
}

TEST(PackedNumberArraysTest, TextsThatLookLikeThePlaceholderStayText) {
    // The parse cuts packed arrays out behind a placeholder string; a document's own strings, NULs
    // included, are never taken for one.
    const std::string document =
        R"({"waveformValues": [0.5], "name": "\u0000abc#0", "versions": {"punchy": "\u00000000000000000000#0"}})";
    const auto packed = parseJsonDocumentPackingNumbers(document, kKeys);
    // The length is given because a string built from the literal alone would end at the leading
    // NUL. The six characters are the NUL, "abc", "#" and "0".
    EXPECT_EQ(packed["name"], std::string("\0abc#0", 6));
    // This string stands inside a named map, where a packed array could have been, so its place
    // alone must not make it one.
    EXPECT_TRUE(packed["versions"]["punchy"].is_string());
    EXPECT_EQ(expandedPackedNumbers(packed), parseJsonDocument(document));
}

// A manifest as the studio reads it: the fast reader gives the same tracks, and the tracks it cannot read
// are carried exactly as the generic document holds them.
TEST(PackedNumberArraysTest, ManifestReadsLikeTheGenericDocument) {
    // One track mixes the cases: arrays that can be packed, one with the integer 1 that stays
    // generic, an empty one, and maps with one array per version.
    const std::string track = R"({
        "id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "name": "Song", "subtitle": "WAV", "duration": 1.0,
        "fileSize": "1 MB", "fileTypeLabel": "WAV", "hasMasteredAudio": true,
        "metrics": {"originalLufs": -15.5, "masteredLufs": -11.2, "truePeak": -1.06, "dynamicRange": 11.39,
                    "stereoImage": 78, "clarityScore": 75},
        "options": {"loudness": -11.2}, "waveformSeed": 42, "sourceFilename": "a.wav",
        "waveformValues": [0.5, 1e-4, 0.0], "rmsWaveformValues": [0.25,0.125],
        "masteredWaveformValues": [1, 0.5], "masteredRMSWaveformValues": [],
        "masteredVersionWaveformValues": {"punchy": [0.75, 2.5e-3], "open": [0.1]},
        "masteredVersionRMSWaveformValues": {"dense": [0.2]}})";
    std::string unreadable = track;
    // The 12 characters replaced are the key, the colon, the space and the opening brace. The new
    // text opens the object again and puts in a dynamics name that the options decoder refuses.
    unreadable.replace(unreadable.find("\"options\": {"), 12, R"("options": {"dynamics": "Airy", )");
    std::string other = track;
    // Replaces 8 characters of the id by 8 others, which gives a valid track with an id of its
    // own.
    other.replace(other.find("0F8FAD5B"), 8, "1F8FAD5B");
    // Of the four tracks the first and third are readable. The second has the unknown option, and
    // the last repeats the first one's id.
    const std::string text = "{\"selectedTrackID\": \"1F8FAD5B-D9CB-469F-A165-70867728950E\", \"tracks\": [" +
                             track + "," + unreadable + "," + other + "," + track + "]}";

    std::vector<std::string> fastSkipped;
    std::vector<std::string> genericSkipped;
    const auto fast = PersistedLibraryManifest::fromFileBytes(text, &fastSkipped);
    const auto generic = PersistedLibraryManifest::fromJson(parseJsonDocument(text), &genericSkipped);
    EXPECT_EQ(fast, generic);
    EXPECT_EQ(fastSkipped, genericSkipped);
    ASSERT_EQ(fast.tracks.size(), 2u);
    ASSERT_EQ(fast.unreadableTracks.size(), 2u);  // the unknown option value, and the repeated id
    // Texts are compared because the JSON library takes 1 and 1.0 as equal values, and a change of
    // number type in a carried track would otherwise go unseen.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(fast.unreadableTracks[i].dump(), generic.unreadableTracks[i].dump());
    EXPECT_EQ(fast.fileText(), generic.fileText());
    // The integer in this array is read as a double although the array was not packed.
    EXPECT_EQ(*fast.tracks[0].masteredWaveformValues, (std::vector<double>{1.0, 0.5}));

    // Read from the file with the overviews deferred, through buffers of every size: the same manifest.
    const zantoro::testing::TemporaryFolder folder;
    const auto file = openedText(folder, text);
    for (const size_t buffer : kScanBuffers) {
        SCOPED_TRACE("buffer of " + std::to_string(buffer) + " bytes");
        std::vector<std::string> deferredSkipped;
        const auto deferred =
            PersistedLibraryManifest::fromFileDeferringOverviews(file, &deferredSkipped, buffer);
        // Checked before the manifests are compared, since the comparison needs the numbers. It
        // shows that the array really was left in the file.
        EXPECT_TRUE(deferred.tracks[0].waveformValues && !deferred.tracks[0].waveformValues->isDecoded());
        EXPECT_EQ(deferred, generic);
        EXPECT_EQ(deferredSkipped, genericSkipped);
        ASSERT_EQ(deferred.unreadableTracks.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(deferred.unreadableTracks[i].dump(), generic.unreadableTracks[i].dump());
        EXPECT_EQ(deferred.fileText(), generic.fileText());
    }
}

// The arrays not decoded yet are read from the file that was opened, which stays open for them: a new
// manifest renamed over its name (a save) changes nothing they read; a file cut short in place by someone
// else leaves the arrays it no longer holds as no overview, and nothing fails.
TEST(PackedNumberArraysTest, DeferredArraysReadTheFileThatWasOpened) {
    std::string tracks;
    // Two tracks are needed for the cut below: the arrays of the second lie behind those of the
    // first in the file.
    for (const char* id : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "1F8FAD5B-D9CB-469F-A165-70867728950E"}) {
        if (!tracks.empty()) tracks += ",";
        tracks += std::string(R"({"id": ")") + id + R"(", "name": "Song", "subtitle": "WAV", "duration": 1.0,
            "fileSize": "1 MB", "fileTypeLabel": "WAV", "hasMasteredAudio": false,
            "metrics": {"originalLufs": -15.5, "masteredLufs": -11.2, "truePeak": -1.06, "dynamicRange": 11.39,
                        "stereoImage": 78, "clarityScore": 75},
            "options": {"loudness": -11.2}, "waveformSeed": 42, "sourceFilename": "a.wav",
            "waveformValues": [0.5, 0.25, 0.125], "rmsWaveformValues": [0.25, 0.125]})";
    }
    const std::string text = "{\"tracks\": [" + tracks + "]}";
    const zantoro::testing::TemporaryFolder folder;
    const auto path = folder.path() / "library.json";
    writeFileAtomically(path, text);

    // The null pointer means that no list of skipped tracks is wanted. The small buffer makes the
    // scan refill many times within this document.
    auto replaced = PersistedLibraryManifest::fromFileDeferringOverviews(OpenedFile::open(path), nullptr, 16);
    writeFileAtomically(path, R"({"tracks": []})");
    // The file now under this name has no tracks, so these numbers can come only from the file
    // opened before.
    EXPECT_EQ(replaced.tracks[1].waveformValues->toDoubles(), (std::vector<double>{0.5, 0.25, 0.125}));

    // Puts the full manifest back under the name, since the step above left an empty one there.
    writeFileAtomically(path, text);
    auto cut = PersistedLibraryManifest::fromFileDeferringOverviews(OpenedFile::open(path), nullptr, 16);
    // The search finds the first match, which is in the first track. The cut therefore keeps that
    // track's waveform and removes its RMS array and the entire second track.
    std::filesystem::resize_file(path, text.find("\"rmsWaveformValues\""));
    EXPECT_EQ(cut.tracks[0].waveformValues->toDoubles(), (std::vector<double>{0.5, 0.25, 0.125}));
    EXPECT_TRUE(cut.tracks[0].rmsWaveformValues->empty());
    EXPECT_TRUE(cut.tracks[1].waveformValues->empty());
}

}  // namespace
}  // namespace zantoro
