/*
 * Checks that a library manifest pieced together from the texts of its tracks is byte for byte the
 * manifest written in one go. One test drives PersistedLibraryManifest::writeFileText by hand; the
 * others save a small library to disk through a LibraryManifestTextCache and compare the file with
 * what a save without a cache writes. SavedLibrary holds the state a save reads and the folders it
 * writes to, so a test changes its fields and saves again. The cache's serialisedTrackCount adds
 * up over the cache's whole life, so expected numbers are running totals on top of the three
 * tracks of the first save.
 */
#include <functional>

#include <gtest/gtest.h>

#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/library/library_manifest_text_cache.h"
#include "studio/library/library_snapshot.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

using test::makeReference;
using test::makeTrack;

// The audio reference is filed under the track's own id. The result is dereferenced at once, so
// the inputs must be ones for which makePersistedTrack yields a record.
PersistedTrack storedRecord(const std::string& name) {
    const MasterTrack track = makeTrack(name);
    return *makePersistedTrack(track, {{track.id, makeReference(track)}}, {}, {}, false, {});
}

// The text of a manifest put together from its tracks' texts is the text written whole.
TEST(LibraryManifestText, AssembledFromTrackTextsIsTheWholeText) {
    PersistedTrack odd = storedRecord("Caf\xC3\xA9 \"quoted\" \xFF");  // an invalid byte is written replaced
    // A tiny level and one with several decimals would reveal a difference in how the two ways of
    // writing format numbers.
    odd.waveformValues = WaveformOverview({0.0, 1e-7, 0.33333, 1.0});
    // JSON does not allow a raw line break inside a string, so both ways must escape it alike.
    odd.notes = "line\nbreak";
    // Carried records are plain JSON that need not decode as a track: this id is no UUID, and the
    // record must still be written.
    const nlohmann::json carried = {{"id", "not a uuid"}, {"waveformValues", {0.5, 0.25}}};
    std::vector<PersistedLibraryManifest> cases(4);
    cases[1].selectedTrackID = Uuid::random();
    cases[2].tracks = {storedRecord("One"), odd};
    cases[2].selectedTrackID = odd.id;
    cases[3].tracks = {storedRecord("Only")};
    // One decoded track and two carried records make 3 entries: index 0 is the track, indexes 1
    // and 2 map to carried records 0 and 1. The two are identical, and both must appear.
    cases[3].unreadableTracks = {carried, carried};
    for (const auto& manifest : cases) {
        const size_t count = manifest.tracks.size();
        std::string assembled;
        // The first callback receives the text around the entries, the second is asked to append
        // entry i. Both append to the same string, so the result is right only if they are called
        // in file order.
        PersistedLibraryManifest::writeFileText(
            manifest.selectedTrackID, count + manifest.unreadableTracks.size(),
            [&](std::string_view text) { assembled += text; },
            [&](size_t i) {
                assembled +=
                    i < count
                        ? PersistedLibraryManifest::trackText(manifest.tracks[i])
                        : PersistedLibraryManifest::carriedTrackText(manifest.unreadableTracks[i - count]);
            });
        EXPECT_EQ(assembled, manifest.fileText());
    }
}

// Saves through one cache, each after one kind of change: the file is byte for byte what a save without
// the cache writes, and only the changed track is serialised again.
struct SavedLibrary {
    // Overviews and notes start out filled, so that later cases can clear them and have that count
    // as a change.
    SavedLibrary() {
        library.reserve(8);
        for (const char* name : {"First", "Second", "Third"}) {
            library.push_back(makeTrack(name));
            MasterTrack& track = library.back();
            track.waveformValues = WaveformOverview({0.1, 0.52345, 0.9});
            track.rmsWaveformValues = WaveformOverview({0.05, 0.2, 0.3});
            track.notes = "Notes";
            references[track.id] = makeReference(track);
        }
        selected = library[0].id;
    }

    // Returns the manifest as read back from disk, so comparisons are of the file's real bytes. A
    // null cache makes the save serialise everything. The status check matters because a save that
    // wrote nothing would leave the previous file to be read.
    std::string save(LibraryManifestTextCache* cache) {
        const auto result =
            writeLibrarySnapshot({library, selected, originals, masters, references, carried, cache},
                                 folders.folders(), false, false, folders.diagnostics());
        EXPECT_EQ(result.status, LibrarySnapshotStatus::written);
        return readWholeFile(folders.manifest());
    }

    test::StudioFolders folders;
    std::vector<MasterTrack> library;
    std::optional<Uuid> selected;
    ClipMap originals, masters;
    AudioReferenceMap references;
    std::vector<nlohmann::json> carried;
};

// Every case gets a fresh library and cache, so changes do not add up. For "name" the counter goes
// 3, 4, 4: one track again after the change, none on the repeat. A newly persisted field needs its
// own row here, or a stale copied text could go unnoticed.
TEST(ManifestTextCache, EveryKindOfChangeIsWrittenAsAWholeSaveWritesIt) {
    using Change = std::function<void(SavedLibrary&)>;
    auto second = [](SavedLibrary& t) -> MasterTrack& { return t.library[1]; };
    auto reference = [](SavedLibrary& t) -> PersistedAudioReference& {
        return t.references[t.library[1].id];
    };
    struct Case {
        const char* name;
        Change change;
        uint64_t serialised;  // tracks serialised again
    };
    const Case cases[] = {
        {"nothing", [](auto&) {}, 0},
        {"selection", [](auto& t) { t.selected = t.library[2].id; }, 0},
        {"no selection", [](auto& t) { t.selected.reset(); }, 0},
        {"order", [](auto& t) { std::swap(t.library[0], t.library[2]); }, 0},
        {"name", [&](auto& t) { second(t).name = "Renamed"; }, 1},
        {"subtitle", [&](auto& t) { second(t).subtitle = "FLAC"; }, 1},
        {"duration", [&](auto& t) { second(t).duration = 2.5; }, 1},
        {"file size", [&](auto& t) { second(t).fileSize = "9 KB"; }, 1},
        {"file type", [&](auto& t) { second(t).fileTypeLabel = "AIFF"; }, 1},
        {"metrics", [&](auto& t) { second(t).metrics.masteredLufs = -9.5; }, 1},
        {"options", [&](auto& t) { second(t).options.loudness = -8; }, 1},
        {"version options",
         [&](auto& t) { second(t).masterVersionOptions[DynamicsStyle::denser] = second(t).options; }, 1},
        {"rendered options", [&](auto& t) { second(t).lastRenderedOptions = second(t).options; }, 1},
        {"preview source", [&](auto& t) { second(t).previewSource = PreviewSource::mastered; }, 1},
        {"waveform seed", [&](auto& t) { second(t).waveformSeed = 99; }, 1},
        {"peak overview",
         [&](auto& t) {
             // Just the middle level moves, from 0.52345 to 0.5, with the length and both ends
             // unchanged, and that must count. The next case is the reverse: a new array with
             // equal levels does not.
             second(t).waveformValues = WaveformOverview({0.1, 0.5, 0.9});
         },
         1},
        {"peak overview, equal levels in a new array",
         [&](auto& t) { second(t).waveformValues = WaveformOverview(second(t).waveformValues.toDoubles()); },
         0},
        {"rms overview", [&](auto& t) { second(t).rmsWaveformValues.clear(); }, 1},
        {"mastered overviews",
         [&](auto& t) {
             // Two fields of one track change together, which is still one track to serialise.
             second(t).masteredWaveformValues = WaveformOverview({0.7});
             second(t).masteredRMSWaveformValues = WaveformOverview({0.6});
         },
         1},
        {"notes", [&](auto& t) { second(t).notes = "New notes"; }, 1},
        {"notes removed", [&](auto& t) { second(t).notes.clear(); }, 1},
        {"not persisted: stage, progress, render note",
         [&](auto& t) {
             // These values leave the track's text as it was. The next case shows that the stage
             // does matter once it is failed.
             second(t).stage = RenderStage::mastering;
             second(t).progress = 0.4;
             second(t).lastRenderNote = "Mastering";
         },
         0},
        {"render failed", [&](auto& t) { second(t).stage = RenderStage::failed; }, 1},
        {"source file name", [&](auto& t) { reference(t).sourceFilename = "other-source.float32.wav"; }, 1},
        {"master recorded",
         [&](auto& t) {
             // The change is spread over the track and its reference; both feed the same text, so
             // the count is 1.
             second(t).hasMasteredAudio = true;
             reference(t).masteredFilename = "x-master.float32.wav";
         },
         1},
        {"version files",
         [&](auto& t) { reference(t).masteredVersionFilenames[DynamicsStyle::punchier] = "p.wav"; }, 1},
        {"version overviews",
         [&](auto& t) {
             reference(t).masteredVersionWaveformValues[DynamicsStyle::punchier] = WaveformOverview({0.4});
         },
         1},
        {"version rms overviews",
         [&](auto& t) {
             reference(t).masteredVersionRMSWaveformValues[DynamicsStyle::punchier] = WaveformOverview({0.3});
         },
         1},
        {"version rendered options",
         [&](auto& t) {
             reference(t).lastRenderedVersionOptions[DynamicsStyle::punchier] = second(t).options;
         },
         1},
        {"complete master resident", [&](auto& t) { t.masters[t.library[1].id] = test::sineClip(); }, 1},
        {"removed", [](auto& t) { t.library.erase(t.library.begin() + 1); }, 0},
        {"added",
         [](auto& t) {
             // The insert must come first: after it library[0] is the added track, whose id the
             // reference needs. The three older tracks move down one place and are still copied.
             t.library.insert(t.library.begin(), makeTrack("Added"));
             t.references[t.library[0].id] = makeReference(t.library[0]);
         },
         1},
        {"carried track",
         [](auto& t) {
             // The file gains an entry, but carried records are not counted as serialised tracks.
             t.carried.push_back({{"id", "unreadable"}});
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SavedLibrary t;
        LibraryManifestTextCache cache;
        t.save(&cache);
        // Asserted, because the unsigned subtractions below take 3 as their base.
        ASSERT_EQ(cache.serialisedTrackCount(), 3u);
        c.change(t);
        const std::string cached = t.save(&cache);
        EXPECT_EQ(cache.serialisedTrackCount() - 3, c.serialised);
        // Once more, unchanged: all copied, still the same text.
        EXPECT_EQ(t.save(&cache), cached);
        // The save without a cache has to stay last: it replaces the file the cache wrote, and a
        // cached save after it would serialise all three tracks again, as the next test shows.
        EXPECT_EQ(cache.serialisedTrackCount() - 3, c.serialised);
        // What a save that serialises everything writes.
        EXPECT_EQ(cached, t.save(nullptr));
    }
}

// Texts may be copied from the file on disk only while it is the one the cache wrote. Each round
// disturbs that file and expects three more tracks: 3, 6, 9, 12. The library does not change, so
// the right text stays the same.
TEST(ManifestTextCache, AManifestReplacedBehindItsBackIsSerialisedAgain) {
    SavedLibrary t;
    auto save = [&](LibraryManifestTextCache* cache) { return t.save(cache); };
    auto& folders = t.folders;
    LibraryManifestTextCache cache;
    const std::string first = save(&cache);
    const std::string oracle = save(nullptr);  // replaces the file the cache wrote (same text)
    EXPECT_EQ(save(&cache), oracle);
    EXPECT_EQ(cache.serialisedTrackCount(), 6u);

    // Another text of the same length in its place: nothing of it may be copied.
    std::string other = first;
    // Each track's note turns from "Notes" into "Motes" while the size stays equal, so comparing
    // sizes alone would miss it.
    std::replace(other.begin(), other.end(), 'N', 'M');
    writeFileAtomically(folders.manifest(), other);
    EXPECT_EQ(save(&cache), oracle);
    EXPECT_EQ(cache.serialisedTrackCount(), 9u);

    // Removed: the next save serialises everything.
    std::filesystem::remove(folders.manifest());
    EXPECT_EQ(save(&cache), oracle);
    EXPECT_EQ(cache.serialisedTrackCount(), 12u);
}

}  // namespace
}  // namespace zantoro
