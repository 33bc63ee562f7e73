/*
 * Checks how a track's stored audio reference survives being combined with other copies of itself,
 * and how its source audio is found on disk. The merge tests start from one filled-in reference,
 * change a copy field by field, and compare the result with both sides to see which one won. The
 * remaining tests cover format comparison, the choice of rendered options, and reading a source
 * clip from a temporary studio folder, with an upload as the fallback. Those disk tests write
 * their files first, since the outcome depends on which files exist and what they are called.
 */
#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "studio/library/persisted_audio_reference.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

using test::makeReference;
using test::makeTrack;
using test::usableOverview;

// Two results compare equal only if loudness and style agree, so withLoudness(-10) in an
// expectation also demands moreDynamic.
MasteringOptions withLoudness(double loudness, DynamicsStyle version = DynamicsStyle::moreDynamic) {
    MasteringOptions options = MasteringOptions::defaultOptions();
    options.loudness = loudness;
    options.dynamics = version;
    return options;
}

// The current options (-9, neutral) differ from the last rendered ones (-10, moreDynamic), so an
// expectation can tell which of the two a function used. The neutral style has a master file but
// no entry in lastRenderedVersionOptions, a gap the rendered-options test depends on.
PersistedAudioReference storedReference() {
    PersistedAudioReference stored = makeReference(makeTrack("Song"));
    stored.options = withLoudness(-9, DynamicsStyle::neutral);
    stored.lastRenderedOptions = withLoudness(-10);
    stored.hasMasteredAudio = true;
    stored.masteredFilename = "stored-master.wav";
    stored.masteredVersionFilenames = {{DynamicsStyle::moreDynamic, "b.wav"},
                                       {DynamicsStyle::neutral, "o.wav"}};
    stored.lastRenderedVersionOptions = {{DynamicsStyle::moreDynamic, withLoudness(-10)}};
    stored.masteredVersionWaveformValues = {{DynamicsStyle::moreDynamic, usableOverview(0.2)}};
    stored.masteredVersionRMSWaveformValues = {{DynamicsStyle::moreDynamic, usableOverview(0.1)}};
    return stored;
}

TEST(AudioReferenceMerge, UpdateFromBackgroundWorkKeepsStoredOptionsAndAddsVersions) {
    const PersistedAudioReference stored = storedReference();
    // Starting from a copy keeps the id and all untouched fields equal, so a difference in the
    // merged result comes from one of the assignments below.
    PersistedAudioReference update = stored;
    update.name = "Renamed";
    update.options = withLoudness(-14);  // a stale copy's options never win
    update.lastRenderedOptions = withLoudness(-20);
    update.hasMasteredAudio = false;  // never clears a recorded master
    update.masteredFilename.reset();  // keeps the stored name
    // The keys cover the three cases of a merge by style: punchier is new and gets added, neutral
    // exists on both sides and takes the update's "o2.wav", and moreDynamic is absent here and
    // must keep the stored "b.wav".
    update.masteredVersionFilenames = {{DynamicsStyle::punchier, "p.wav"},
                                       {DynamicsStyle::neutral, "o2.wav"}};
    update.lastRenderedVersionOptions = {{DynamicsStyle::punchier, withLoudness(-8)}};
    // 100 zeros: short overviews only need to be non-empty. 1000 values with 100 audible: unusable.
    update.masteredVersionWaveformValues = {{DynamicsStyle::punchier, std::vector<double>(100, 0.0)},
                                            {DynamicsStyle::moreDynamic, [] {
                                                 std::vector<double> v(1000, 0.0);
                                                 for (int i = 0; i < 100; ++i) v[i] = 0.5;
                                                 return v;
                                             }()}};
    // An empty overview under an existing key must not wipe out the stored one, which is expected
    // back unchanged below.
    update.masteredVersionRMSWaveformValues = {{DynamicsStyle::moreDynamic, {}}};

    const PersistedAudioReference merged = mergedAudioReference(stored, update);
    EXPECT_EQ(merged.name, "Renamed");
    EXPECT_EQ(merged.options, stored.options);
    EXPECT_EQ(merged.lastRenderedOptions, stored.lastRenderedOptions);
    EXPECT_TRUE(merged.hasMasteredAudio);
    EXPECT_EQ(merged.masteredFilename, "stored-master.wav");
    EXPECT_EQ(merged.masteredVersionFilenames,
              (std::map<DynamicsStyle, std::string>{{DynamicsStyle::moreDynamic, "b.wav"},
                                                    {DynamicsStyle::neutral, "o2.wav"},
                                                    {DynamicsStyle::punchier, "p.wav"}}));
    // One entry comes from each side: moreDynamic from the stored reference and punchier from the
    // update.
    EXPECT_EQ(merged.lastRenderedVersionOptions.size(), 2u);
    EXPECT_EQ(merged.masteredVersionWaveformValues.at(DynamicsStyle::punchier),
              std::vector<double>(100, 0.0));
    EXPECT_EQ(merged.masteredVersionWaveformValues.at(DynamicsStyle::moreDynamic), usableOverview(0.2));
    EXPECT_EQ(merged.masteredVersionRMSWaveformValues.at(DynamicsStyle::moreDynamic), usableOverview(0.1));

    // Without rendered options stored, the update's are taken; a new master name replaces the old one.
    PersistedAudioReference bare = stored;
    // This is the only difference from the first merge, where the stored -10 beat the update's
    // -20. With nothing stored, -20 comes through.
    bare.lastRenderedOptions.reset();
    update.masteredFilename = "new-master.wav";
    const auto second = mergedAudioReference(bare, update);
    EXPECT_EQ(second.lastRenderedOptions, withLoudness(-20));
    EXPECT_EQ(second.masteredFilename, "new-master.wav");
}

// Here precedence is reversed for options, master name and the mastered flag: the restored copy's
// false replaces the stored true, which mergedAudioReference would have kept.
TEST(AudioReferenceMerge, RestoredReferenceWinsButStoredOverviewsStay) {
    const PersistedAudioReference stored = storedReference();
    PersistedAudioReference restored = makeReference(makeTrack("Song"));
    restored.id = stored.id;
    restored.options = withLoudness(-7, DynamicsStyle::punchier);
    restored.masteredFilename = "restored.wav";
    restored.masteredVersionFilenames = {{DynamicsStyle::neutral, "restored-open.wav"}};
    // The moreDynamic overview competes with a usable stored one, so 0.2 stays and 0.9 is dropped.
    // The denser style has no stored overview, so 0.3 is added.
    restored.masteredVersionWaveformValues = {{DynamicsStyle::moreDynamic, usableOverview(0.9)},
                                              {DynamicsStyle::denser, usableOverview(0.3)}};

    const auto merged = mergedRestoredAudioReference(stored, restored);
    EXPECT_EQ(merged.options, restored.options);
    EXPECT_EQ(merged.masteredFilename, "restored.wav");
    EXPECT_FALSE(merged.hasMasteredAudio);
    EXPECT_EQ(merged.masteredVersionFilenames.at(DynamicsStyle::neutral), "restored-open.wav");
    // The file names are joined by style rather than replaced as a whole, so a style the restored
    // copy doesn't mention keeps its stored master.
    EXPECT_EQ(merged.masteredVersionFilenames.at(DynamicsStyle::moreDynamic), "b.wav");
    EXPECT_EQ(merged.masteredVersionWaveformValues.at(DynamicsStyle::moreDynamic), usableOverview(0.2));
    EXPECT_EQ(merged.masteredVersionWaveformValues.at(DynamicsStyle::denser), usableOverview(0.3));
    EXPECT_EQ(merged.lastRenderedVersionOptions, stored.lastRenderedVersionOptions);
}

TEST(AudioReference, FormatsMatchWithinHalfAHertz) {
    const PCMFormatSignature source{48000, 2, PCMFormatSignature::CommonFormat::float32, false};
    // Changes a copy and leaves source alone, so each expectation below differs from it in exactly
    // one field.
    auto with = [&](auto change) {
        PCMFormatSignature other = source;
        change(other);
        return other;
    };
    EXPECT_TRUE(formatsMatch(with([](auto& f) { f.sampleRate = 48000.4; }), source));
    // The limit itself is outside the tolerance: 48000.5 - 48000 is exactly 0.5 in binary floating
    // point, so the comparison has to be strict.
    EXPECT_FALSE(formatsMatch(with([](auto& f) { f.sampleRate = 48000.5; }), source));
    // Ordered comparisons with NaN are false, so a check that only rejects differences of 0.5 or
    // more would accept this rate.
    EXPECT_FALSE(formatsMatch(with([](auto& f) { f.sampleRate = NAN; }), source));
    EXPECT_FALSE(formatsMatch(with([](auto& f) { f.channelCount = 1; }), source));
    EXPECT_FALSE(formatsMatch(with([](auto& f) { f.isInterleaved = true; }), source));
}

TEST(AudioReference, RenderedOptionsRestoration) {
    PersistedAudioReference reference = storedReference();
    reference.options = withLoudness(-9, DynamicsStyle::neutral);  // Open has no rendered-options entry
    // The answer is the recorded -10 and not the current -9, because the current options were
    // never rendered. storedReference() holds that value both as lastRenderedOptions and under
    // moreDynamic.
    EXPECT_EQ(restoreRenderedOptions(reference), withLoudness(-10));
    // The call also writes to its argument: the missing neutral entry is filled in, with a value
    // whose own style is still moreDynamic.
    EXPECT_EQ(reference.lastRenderedVersionOptions.at(DynamicsStyle::neutral), withLoudness(-10));

    // A master without any rendered record: its current options stand in.
    PersistedAudioReference bare = makeReference(makeTrack("Song"));
    bare.hasMasteredAudio = true;
    EXPECT_EQ(restoreRenderedOptions(bare), bare.options);
    EXPECT_EQ(bare.lastRenderedOptions, bare.options);

    // No master: the recorded rendered options (if any) are kept, nothing is invented.
    PersistedAudioReference none = makeReference(makeTrack("Song"));
    EXPECT_FALSE(restoreRenderedOptions(none));
    EXPECT_TRUE(none.lastRenderedVersionOptions.empty());
}

// GoogleTest builds a new fixture object for each test, so every test gets its own folders and its
// own list of diagnostic lines.
class PersistedAudioReading : public ::testing::Test {
protected:
    test::StudioFolders folders;
};

TEST_F(PersistedAudioReading, ReadsTheSourceAndRecordsRenderedOptions) {
    MasterTrack track = makeTrack("Song");
    PersistedAudioReference reference = makeReference(track);
    // No rendered options are recorded alongside the flag, so the reference's current options are
    // expected back as the restored ones.
    reference.hasMasteredAudio = true;
    const auto clip = test::sineClip();
    test::writeClipFile(*clip, folders.audio() / reference.sourceFilename);

    const auto hydrated = hydratePersistedAudio(reference, folders.folders(), folders.diagnostics());
    // An assertion that stops the test, because the next lines dereference the clip.
    ASSERT_TRUE(hydrated.sourceClip);
    EXPECT_TRUE(hydrated.sourceClip->isComplete());
    EXPECT_EQ(hydrated.sourceClip->pcmBuffer().frameLength(), clip->pcmBuffer().frameLength());
    // Only the source was written to disk, so the flag comes from the reference and doesn't depend
    // on a master file being there.
    EXPECT_TRUE(hydrated.hasMasteredAudio);
    EXPECT_EQ(hydrated.restoredRenderedOptions, reference.options);
    EXPECT_TRUE(folders.lines.empty());
}

TEST_F(PersistedAudioReading, MissingSourceIsRepairedFromTheUploadNamedExactlyLikeTheTrack) {
    MasterTrack track = makeTrack("Big Song");
    PersistedAudioReference reference = makeReference(track);
    const auto uploads = folders.folders().uploadsDirectory();
    // The matching upload is made with 0.5 and the two decoys with 0.25, so the frame length
    // reveals which file was read.
    const auto clip = test::sineClip(0.5);
    test::writeClipFile(*test::sineClip(0.25), uploads / "0 - Big Song (final).wav");
    test::writeClipFile(*test::sineClip(0.25), uploads / "big song.wav");
    test::writeClipFile(*clip, uploads / "Big Song.wav");
    test::touchFile(uploads / "notes.txt");

    const auto hydrated = hydratePersistedAudio(reference, folders.folders(), folders.diagnostics());
    EXPECT_EQ(hydrated.sourceClip->pcmBuffer().frameLength(), clip->pcmBuffer().frameLength());
    // Comparing the whole list also proves that the repair is reported once and that nothing else
    // is logged.
    EXPECT_EQ(folders.lines,
              std::vector<std::string>{"Zantoro repairing cached source for Big Song from legacy upload."});
    // The library copy exists again; the upload stays.
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / reference.sourceFilename));
    EXPECT_TRUE(std::filesystem::exists(uploads / "Big Song.wav"));
}

// Which upload, if any, stands for a track: only one named exactly like it, never one that merely
// contains its name, differs in letter case, or shares its name with another upload.
struct UploadMatchCase {
    // Becomes part of the generated test name, so it must be unique and hold only letters, digits
    // and underscores.
    std::string name;
    std::string trackName;
    std::vector<std::string> uploads;
    // The bare file name expected, without its folder; nullopt means that no upload may be chosen.
    std::optional<std::string> match;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as the struct. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const UploadMatchCase& c, std::ostream* os) {
    *os << c.name;
}

class LegacyUploadMatch : public ::testing::TestWithParam<UploadMatchCase> {};

TEST_P(LegacyUploadMatch, OnlyAnExactUnambiguousNameMatches) {
    const auto& c = GetParam();
    test::StudioFolders folders;
    // No clips are written here, as the match is decided by file name.
    for (const auto& upload : c.uploads) test::touchFile(folders.folders().uploadsDirectory() / upload);
    const auto found = findLegacyUpload(c.trackName, folders.folders());
    if (c.match) {
        ASSERT_TRUE(found);
        EXPECT_EQ(found->filename().string(), *c.match);
    } else {
        // The streamed message is evaluated only when the expectation fails, which is when found
        // holds a path, so the dereference is valid.
        EXPECT_FALSE(found) << found->string();
    }
}

// A match compares the track name with the file name minus its last extension only. "Night
// Drive.flac.wav" gives "Night Drive.flac" and matches, while "Night Drive.wav" gives "Night
// Drive" and doesn't. "Mix.wav" and "Mix.flac" both give "Mix", so neither is chosen.
INSTANTIATE_TEST_SUITE_P(
    Uploads, LegacyUploadMatch,
    ::testing::Values(
        UploadMatchCase{"Exact", "Mix", {"Final Mix v2.wav", "Mix.wav"}, "Mix.wav"},
        UploadMatchCase{"ContainedNameIsNoMatch", "Mix", {"Final Mix v2.wav", "Mixdown.wav"}, std::nullopt},
        UploadMatchCase{"OtherLetterCaseIsNoMatch", "Mix", {"mix.wav"}, std::nullopt},
        UploadMatchCase{"TwoUploadsOfThatNameAreAmbiguous", "Mix", {"Mix.wav", "Mix.flac"}, std::nullopt},
        UploadMatchCase{"NameWithDots",
                        "Night Drive.flac",
                        {"Night Drive.flac.wav", "Night Drive.wav"},
                        "Night Drive.flac.wav"},
        UploadMatchCase{"EmptyNameMatchesNothing", "", {".wav", "a.wav"}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(PersistedAudioReading, AnUnreadableSourceFileIsNeverOverwritten) {
    PersistedAudioReference reference = makeReference(makeTrack("Song"));
    const auto sourcePath = folders.audio() / reference.sourceFilename;
    // The path is taken but its content can't be decoded. A missing source is copied back from the
    // upload, whereas this file must keep its exact bytes.
    test::touchFile(sourcePath, "RIFF but damaged");
    test::writeClipFile(*test::sineClip(0.5), folders.folders().uploadsDirectory() / "Song.wav");

    const auto hydrated = hydratePersistedAudio(reference, folders.folders(), folders.diagnostics());
    ASSERT_TRUE(hydrated.sourceClip);                           // the upload is played from
    EXPECT_EQ(test::fileText(sourcePath), "RIFF but damaged");  // the library file is left for repair
}

TEST_F(PersistedAudioReading, WithoutAMatchingUploadTheReadErrorReachesTheCaller) {
    PersistedAudioReference reference = makeReference(makeTrack("Song"));
    test::touchFile(folders.folders().uploadsDirectory() / "Other.wav");
    // The library copy was never written and "Other.wav" doesn't match "Song", so no source is
    // left to read. The empty log below shows that no repair was announced either.
    EXPECT_THROW(hydratePersistedAudio(reference, folders.folders(), folders.diagnostics()), Error);
    EXPECT_TRUE(folders.lines.empty());
    // An empty name matches nothing (it would otherwise match every upload).
    EXPECT_FALSE(findLegacyUpload("", folders.folders()));
}

}  // namespace
}  // namespace zantoro

namespace zantoro {
namespace {

TEST(AudioReferenceMerge, AWholeTrackReadNeverRollsBackNewerChanges) {
    // The reader copied the reference before its read; meanwhile the user switched to Punchy and a
    // Punchy master was stored.
    PersistedAudioReference stale = test::makeReference(test::makeTrack("Song"));
    stale.hasMasteredAudio = true;
    stale.lastRenderedOptions = stale.options;
    // Copied before the changes below, so current also inherits the stale lastRenderedOptions.
    // They are left that way, and the last expectation checks that applyHydratedSource brings them
    // up to date.
    PersistedAudioReference current = stale;
    current.options.dynamics = DynamicsStyle::punchier;
    current.options.loudness = -8;
    current.masteredFilename = "punchy.wav";
    current.masteredVersionFilenames[DynamicsStyle::punchier] = "punchy.wav";
    current.lastRenderedVersionOptions[DynamicsStyle::punchier] = current.options;

    // A separate copy, because restoreRenderedOptions writes into the reference it is given.
    PersistedAudioReference readerResult = stale;
    const auto readerRestored = restoreRenderedOptions(readerResult);
    // Changes current in place and returns the rendered options that now apply. They must be the
    // punchier ones at -8, although readerResult carries the older options.
    const auto restored = applyHydratedSource(current, readerResult);
    EXPECT_EQ(current.options.dynamics, DynamicsStyle::punchier);
    EXPECT_EQ(current.masteredFilename, "punchy.wav");
    EXPECT_EQ(current.masteredVersionFilenames.at(DynamicsStyle::punchier), "punchy.wav");
    // The rendered options are those of the current (Punchy) master, not the stale copy's Balanced ones.
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->loudness, -8);
    EXPECT_NE(restored, readerRestored);
    EXPECT_EQ(current.lastRenderedOptions, restored);
}

}  // namespace
}  // namespace zantoro
