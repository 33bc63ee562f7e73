/*
 * Checks that the localizing service replaces the engine's English progress messages with notes in
 * the interface language, and passes on stage numbers and unknown stages unchanged. A fake engine
 * reports a fixed list of stages through the callback the service hands it, and the test collects
 * what arrives at the outer callback. This runs for three languages over both the foreground and
 * the background call.
 */
#include "studio/mastering/localized_stage_notes.h"

#include <future>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

// The engine's own reports, as the render driver sends them.
class ReportingEngine final : public MasteringService {
public:
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions, PremiumFinishingPack,
                                           MasteringProgressCallback progress) override {
        // Reports arrive before the call returns. The returned future is empty, so a caller must
        // drop it and not call get() on it.
        report(progress);
        return {};
    }
    std::future<MasterRenderResult> masterInBackground(Float32AudioClipPtr, MasteringOptions,
                                                       PremiumFinishingPack,
                                                       MasteringProgressCallback progress) override {
        // Counted only here, so the test can tell that a background request was not forwarded to
        // master().
        ++backgroundRenders;
        report(progress);
        return {};
    }
    void report(const MasteringProgressCallback& progress) {
        for (const auto& [stage, message, fraction] : reports) progress(stage, message, fraction);
    }
    // Stage 7 lies outside the known 1 to 4, so its message must come through as the engine wrote
    // it.
    std::vector<std::tuple<int, std::string, double>> reports{{1, "Checking local audio engine", 0.18},
                                                              {2, "Analyzing source stage", 0.31},
                                                              {3, "Rendering mastered body", 0.58},
                                                              {4, "Writing mastered Float32 WAV", 0.88},
                                                              {7, "A stage of a newer engine", 0.9}};
    int backgroundRenders = 0;
};

TEST(LocalizedStageNotes, EachStageShowsItsNoteInTheInterfaceLanguage) {
    // Declared first so that it is destroyed last, after the settings store whose file lies in it.
    testing::TemporaryFolder folder;
    SettingsStore settings(folder.path() / "settings.json");
    AppLocalization localization(
        ResourceBundle(std::filesystem::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin", ZANTORO_TEST_RESOURCES),
        settings);
    ReportingEngine engine;
    // One service serves all the cases, so a language change has to take effect without building a
    // new one.
    StageNoteLocalizingService service(engine, localization);

    struct Case {
        const char* language;
        std::vector<std::string> notes;
    };
    // The fifth note is the same English text in each case, because stage 7 has no translation.
    const std::vector<Case> cases{
        {"en",
         {"Preparing the mastering engine…", "Analyzing the song…", "Mastering the song…", "Finishing the master…",
          "A stage of a newer engine"}},
        {"de",
         {"Mastering-Engine wird vorbereitet…", "Song wird analysiert…", "Song wird gemastert…",
          "Master wird fertiggestellt…", "A stage of a newer engine"}},
        {"ja", {"マスタリングエンジンを準備中…", "曲を解析中…", "曲をマスタリング中…", "マスターを仕上げ中…", "A stage of a newer engine"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        localization.setLanguage(c.language, false);
        for (const bool background : {false, true}) {
            std::vector<std::string> notes;
            std::vector<int> stages;
            // Capturing the local vectors by reference works because the engine makes its reports
            // synchronously, within this pass of the loop.
            auto progress = [&](int stage, const std::string& note, double) {
                stages.push_back(stage);
                notes.push_back(note);
            };
            if (background)
                service.masterInBackground(nullptr, {}, {}, progress);
            else
                service.master(nullptr, {}, {}, progress);
            EXPECT_EQ(notes, c.notes);
            EXPECT_EQ(stages, (std::vector<int>{1, 2, 3, 4, 7}));
        }
    }
    // Three languages with one background render each; a background call sent to master() would
    // leave the count lower.
    EXPECT_EQ(engine.backgroundRenders, 3);
    // Every language has a note of its own for each stage.
    for (int stage = 1; stage <= 4; ++stage) EXPECT_TRUE(renderStageNoteKey(stage)) << stage;
    // 0 and 5 are the neighbours of the valid range and have no key, which is what lets an unknown
    // stage keep its own message.
    EXPECT_FALSE(renderStageNoteKey(0));
    EXPECT_FALSE(renderStageNoteKey(5));
}

}  // namespace
}  // namespace zantoro
