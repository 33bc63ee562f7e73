/*
 * Checks the fakes that other studio tests lean on, together with the small Appearance and
 * QuitHooks classes. The fakes are used from both ends: a test calls the service as the studio
 * would, then answers or inspects it through the fake. Each test builds its own objects, so no
 * state passes between them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/services/testing/fake_platform_services.h"

namespace zantoro {
namespace {

TEST(FakeFileDialogs, AnswersEachDialogOnceOldestFirstAndLetsTheCompletionOpenTheNext) {
    FakePlatformServices fakes;
    FileDialogs& dialogs = fakes.services().fileDialogs;
    std::vector<std::string> answers;
    const SaveFileRequest preset{"Save Settings",
                                 "Save",
                                 "Song-Zantoro.zantoropreset",
                                 {{"Zantoro preset", {"*.zantoropreset"}}},
                                 "zantoropreset"};
    // The completion opens a second dialog while answerSave is still running, so the fake has to
    // cope with being called again from inside its own answer.
    dialogs.saveFile(preset, [&](std::optional<std::filesystem::path> file) {
        answers.push_back(file ? file->string() : "cancelled");
        dialogs.openFile(OpenFileRequest{"Add Track", "Add Track", {}},
                         [&](auto f) { answers.push_back(f ? f->string() : "cancelled"); });
    });
    EXPECT_EQ(fakes.fileDialogs.saveRequest(), preset);
    EXPECT_FALSE(fakes.fileDialogs.hasOpenDialog());
    fakes.fileDialogs.answerSave(std::filesystem::path("/tmp/Song-Zantoro.zantoropreset"));
    EXPECT_FALSE(fakes.fileDialogs.hasSaveDialog());
    // The one request has been used up by the first answer; answering with no dialog waiting is an
    // error in the test and throws.
    EXPECT_THROW(fakes.fileDialogs.answerSave(std::nullopt), std::logic_error);
    ASSERT_TRUE(fakes.fileDialogs.hasOpenDialog());
    EXPECT_EQ(fakes.fileDialogs.openRequest().title, "Add Track");
    fakes.fileDialogs.answerOpen(std::nullopt);
    EXPECT_EQ(answers, (std::vector<std::string>{"/tmp/Song-Zantoro.zantoropreset", "cancelled"}));
}

TEST(FakeClipboard, AWriteReplacesEverythingAndKeepsTheTextBeside) {
    FakeClipboard clipboard;
    clipboard.content["image/png"] = "old";
    // The third argument is the plain text put beside the typed content, which readText returns.
    // The older image entry must vanish, since a write replaces the whole clipboard.
    clipboard.write(kMasteringSettingsClipboardType, "{\"options\":{}}", "{\"options\":{}}");
    EXPECT_EQ(clipboard.read(kMasteringSettingsClipboardType), "{\"options\":{}}");
    EXPECT_EQ(clipboard.readText(), "{\"options\":{}}");
    EXPECT_FALSE(clipboard.read("image/png"));
    clipboard.writeText("plain");
    EXPECT_FALSE(clipboard.read(kMasteringSettingsClipboardType));
    EXPECT_EQ(clipboard.readText(), "plain");
}

// The effective scheme is the user's choice if there is one, else the system's. Observing does not
// report the current scheme, so the list starts with the first change, to dark, and not with
// light.
TEST(Appearance, ObserversHearOnlyChangesOfTheEffectiveScheme) {
    Appearance appearance(ColorScheme::light);
    std::vector<ColorScheme> heard;
    appearance.observe([&](ColorScheme scheme) { heard.push_back(scheme); });
    appearance.setSystemColorScheme(ColorScheme::light);  // no change
    appearance.chooseColorScheme(ColorScheme::dark);
    appearance.setSystemColorScheme(ColorScheme::dark);  // hidden by the choice
    appearance.chooseColorScheme(std::nullopt);          // still dark: the system's now
    appearance.setSystemColorScheme(ColorScheme::light);
    EXPECT_EQ(heard, (std::vector<ColorScheme>{ColorScheme::dark, ColorScheme::light}));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
}

TEST(QuitHooks, RunOnceInTheOrderAddedExceptThoseRemoved) {
    QuitHooks hooks;
    std::vector<int> ran;
    hooks.add([&] { ran.push_back(1); });
    // The value returned by add is what remove needs to find the hook again.
    const auto removed = hooks.add([&] { ran.push_back(2); });
    hooks.add([&] { ran.push_back(3); });
    hooks.remove(removed);
    hooks.runAll();
    // The second run adds nothing: hooks are spent once run, so the result stays 1, 3.
    hooks.runAll();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(RecordingDiagnostics, KeepsLinesForTests) {
    FakePlatformServices fakes;
    fakes.services().diagnostics.line("Zantoro persistence failed: disk full");
    fakes.services().diagnostics.line("Zantoro background master started: Open");
    // The prefix only selects; the lines come back whole, prefix included.
    EXPECT_EQ(fakes.diagnostics.linesStartingWith("Zantoro persistence failed: "),
              (std::vector<std::string>{"Zantoro persistence failed: disk full"}));
    EXPECT_EQ(fakes.diagnostics.lines().size(), 2u);
    EXPECT_EQ(fakes.services().application.name, "Zantoro");
}

}  // namespace
}  // namespace zantoro
