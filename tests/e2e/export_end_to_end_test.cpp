// One song through the real window to three files: dropped, mastered, a delivery preset chosen with a
// click and a control dragged with the mouse, then exported as WAV, MP3 and M4A through the export overlay
// and the real save dialog.
#include <QAbstractButton>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/studio_main_window.h"
#include "e2e/support/e2e_support.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::processEventsUntil;

// Returns at most the first `count` bytes of the file. A short read shrinks the string to what was
// read, and a file that can't be opened gives an empty one, so a caller can tell a truncated file
// by its size.
std::string head(const fs::path& file, size_t count) {
    std::string bytes(count, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// The three exports run in one studio session on one mastered song, so each later format also
// shows that the export before it left the flow ready to start again.
TEST(StudioEndToEnd, PresetAndExportInThreeFormats) {
    ASSERT_TRUE(e2e::startOnX11());
    e2e::StudioFolders folders;
    const fs::path out = folders.root() / "out";
    fs::create_directories(out);
    const fs::path song = folders.root() / "Club Night.wav";
    e2e::writeSong(song, 3, 180);

    auto studio = e2e::startStudio(folders.options());
    ASSERT_TRUE(studio);
    StudioMainWindow& window = studio->window();
    MasteringStudioViewModel& vm = *studio->viewModel();
    ASSERT_TRUE(e2e::dropOnAddButton(window, song));
    // The wait ends on an error as well as on a finished master, so a failed import doesn't use up
    // the whole time limit; the assertion after it tells the two apart. The selection is tested
    // before it is dereferenced because nothing may be selected yet.
    ASSERT_TRUE(e2e::waitForStudioWork(vm, [&] {
        return vm.store().presentedError.get() ||
               (vm.store().selectedTrackID.get() &&
                e2e::hasMasteringEnded(vm, *vm.store().selectedTrackID.get()));
    }));
    ASSERT_TRUE(vm.store().selectedTrackID.get() && e2e::isMastered(vm, *vm.store().selectedTrackID.get()))
        << e2e::describe(vm);

    // The club delivery preset, clicked in the inspector, sets its loudness target.
    ASSERT_TRUE(e2e::press(window, "clubDj"));
    EXPECT_TRUE(processEventsUntil([&] { return vm.store().options.get().loudness == -8.0; }, 10s))
        << "loudness " << vm.store().options.get().loudness;

    // The mastering strength dragged with the mouse along its track, from a fifth to four fifths.
    auto* strength = window.findChild<QWidget*>("controls.masteringStrength.title");
    ASSERT_NE(strength, nullptr);
    // The draggable child is recognised only by its geometry, a height of 20 and a minimum width
    // of 40, and the last match wins. A change to those sizes in the control ends the test at the
    // null check below.
    QWidget* track = nullptr;
    for (QWidget* child : strength->findChildren<QWidget*>())
        if (child->height() == 20 && child->minimumWidth() == 40) track = child;
    ASSERT_NE(track, nullptr);
    ASSERT_TRUE(track->isVisible());
    // Read before the press, since the press alone may already move the value.
    const double strengthBefore = vm.store().options.get().masteringStrength;
    const int y = track->height() / 2;
    // Positions scale with the widget: at a width of 200 the press lands at x = 40, the moves go
    // to 100 and 160, and the release stays at 160. The check below asks only for a higher
    // strength than before, not for an exact one.
    QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, QPoint(track->width() / 5, y));
    QTest::mouseMove(track, QPoint(track->width() / 2, y));
    QTest::mouseMove(track, QPoint(track->width() * 4 / 5, y));
    QTest::mouseRelease(track, Qt::LeftButton, Qt::NoModifier, QPoint(track->width() * 4 / 5, y));
    EXPECT_TRUE(
        processEventsUntil([&] { return vm.store().options.get().masteringStrength > strengthBefore; }, 10s))
        << "strength " << strengthBefore << " -> " << vm.store().options.get().masteringStrength;
    EXPECT_EQ(vm.store().options.get().loudness, -8.0) << "moving another control kept the preset's loudness";

    for (const char* format : {"wav24", "mp3-320", "m4a-256"}) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(e2e::press(window, "export")) << e2e::describe(vm);
        ASSERT_TRUE(e2e::press(window, QStringLiteral("format-") + format)) << e2e::describe(vm);

        // The real save dialog: the output folder, the suggested name kept, its save button.
        std::string name;
        // Passing no name keeps the dialog's suggestion, which comes back in `name` so that the
        // written file can be found.
        ASSERT_TRUE(e2e::answerFileDialog(out, std::nullopt, &name)) << e2e::describe(vm);

        // Ends on an error or on a completed export; the presentation is checked for presence
        // before `isComplete` is read.
        ASSERT_TRUE(e2e::waitForStudioWork(vm, [&] {
            return vm.store().presentedError.get() ||
                   (vm.exportFlow().exportPresentation().get() &&
                    vm.exportFlow().exportPresentation().get()->isComplete);
        }));
        ASSERT_FALSE(vm.store().presentedError.get()) << vm.store().presentedError.get()->message;
        ASSERT_TRUE(e2e::press(window, "done"));
        // The flow has to be inactive before the next round presses "export" again.
        ASSERT_TRUE(processEventsUntil([&] { return !vm.exportFlow().isExportFlowActive().get(); }, 10s));

        fs::path written = out / name;
        // The reported name may differ from the file on disk by its extension. For "mp3-320" the
        // first three characters are "mp3", so a name "Club Night" is looked for as "Club
        // Night.mp3".
        if (!fs::exists(written))
            written.replace_extension(std::string(format).substr(0, 3) == "wav"   ? ".wav"
                                      : std::string(format).substr(0, 3) == "mp3" ? ".mp3"
                                                                                  : ".m4a");
        ASSERT_TRUE(fs::exists(written)) << written;
        const std::string bytes = head(written, 12);
        // Must hold before the `substr` calls below, since `substr(4, 4)` throws on a string
        // shorter than four bytes.
        ASSERT_EQ(bytes.size(), 12u);
        // Each container is told by its signature: RIFF at byte 0 for WAV, "ftyp" at bytes 4 to 7
        // for M4A, after the four-byte box size. An MP3 starts with an ID3 tag or directly with a
        // frame, whose first byte is 0xFF; the cast is needed because a signed char would hold
        // that as -1 and never equal 0xFF.
        if (std::string(format) == "wav24")
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        else if (std::string(format) == "mp3-320")
            EXPECT_TRUE(bytes.substr(0, 3) == "ID3" || (static_cast<unsigned char>(bytes[0]) == 0xFF))
                << "not an MP3";
        else
            EXPECT_EQ(bytes.substr(4, 4), "ftyp");
    }

    EXPECT_TRUE(e2e::closeStudio(studio));
    // Looked at after the studio has closed, when no export can still be using the folder.
    EXPECT_TRUE(e2e::isEmptyFolder(folders.library / "EncodedDownloads"));
}

}  // namespace
}  // namespace zantoro
