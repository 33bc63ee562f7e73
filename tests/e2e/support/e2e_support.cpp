/*
 * Gives end-to-end scenarios the means to run a studio inside the test process and drive it as a
 * user would. A scenario checks the platform, builds a StudioFolders, starts a studio on its
 * options, acts through real Qt events (drops, clicks, typed keys) and closes the studio while
 * those folders still exist. Waits run the event loop in short slices, because the studio
 * publishes its results on the same thread. A wait for work compares textual snapshots of
 * published state and of processor time read from /proc, so slow work is told apart from hung
 * work.
 */
#include "e2e/support/e2e_support.h"

#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <unistd.h>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "audio/child_process.h"
#include "audio/float32_audio_clip.h"
#include "audio/pcm_buffer.h"
#include "localization/app_support_directory.h"
#include "platform/null_audio_output_device.h"
#include "studio/library/library_folders.h"
#include "views/sidebar/library_sidebar.h"

namespace zantoro::e2e {

namespace fs = std::filesystem;

::testing::AssertionResult startOnX11() {
    // The application must exist first: without one, platformName() is empty and the check below
    // would fail on xcb too.
    testing::testApplication();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return ::testing::AssertionFailure() << "run under xvfb-run with QT_QPA_PLATFORM=xcb, not on "
                                             << QGuiApplication::platformName().toStdString();
    return ::testing::AssertionSuccess();
}

StudioFolders::StudioFolders() {
    // Members are initialised in declaration order, so `folder` exists before the paths derived
    // from it. The library folder data/Zantoro is not created here.
    for (const fs::path& made : {data, tmp, root() / "config"}) fs::create_directories(made);
    setAppSupportRootForTesting(data);
}

StudioFolders::~StudioFolders() {
    // Clears the override instead of restoring an earlier one, so two StudioFolders must not be
    // alive at once. The body runs before the members are destroyed, so the root stops pointing at
    // data/ before the temporary folder goes.
    setAppSupportRootForTesting(std::nullopt);
}

// The options carry pointers to this object's localization and settings, so the StudioFolders must
// outlive a studio started with them.
StudioApplication::Options StudioFolders::options(bool audible) {
    StudioApplication::Options options;
    options.localization = &localization;
    options.settings = &settings;
    options.preferredLanguages = std::vector<std::string>{"en"};
    // No sound card is ever needed: the player renders into a silent device.
    options.audioOutput = [audible]() -> std::unique_ptr<AudioOutputDevice> {
        // `audible` is captured by value because the factory is called after this function has
        // returned.
        NullAudioOutputDevice::Options device;
        if (audible) {
            device.mode = NullAudioOutputDevice::Mode::threaded;
            device.pacedToSampleRate = true;
        }
        return std::make_unique<NullAudioOutputDevice>(device);
    };
    // The same data folder as the application-support root set in the constructor, so both ways of
    // finding the library agree.
    options.folders = LibraryFolders::under(data);
    // The start-up sweep looks for abandoned decode folders here, never in the shared temporary folder.
    options.temporaryFolder = tmp;
    return options;
}

std::unique_ptr<StudioApplication> startStudio(const StudioApplication::Options& options) {
    auto studio = std::make_unique<StudioApplication>(options);
    studio->show();
    // Waits up to 10 seconds. On a timeout the studio is destroyed here and the caller gets null,
    // so check the result before using it.
    if (!QTest::qWaitForWindowExposed(&studio->window(), 10000)) return nullptr;
    return studio;
}

::testing::AssertionResult closeStudio(std::unique_ptr<StudioApplication>& studio) {
    studio->window().close();
    // Read before reset() destroys the studio. The reset and allowChildProcesses() then run even
    // when the shutdown failed, so a failing scenario does not leave its studio, or a block on
    // child processes, to the next one.
    const bool shutDown = studio->hasShutDown();
    studio.reset();
    allowChildProcesses();
    if (!shutDown) return ::testing::AssertionFailure() << "closing the window did not shut the studio down";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult dropOnAddButton(StudioMainWindow& window, const fs::path& file) {
    auto* addButton = window.findChild<views::AddTrackDropButton*>("addTrack");
    if (!addButton) return ::testing::AssertionFailure() << "no add button";
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    const QPoint centre = addButton->rect().center();
    // A drop is offered only after the button accepts the enter event, as in a real drag.
    // sendEvent delivers synchronously, so acceptance can be read at once and `mime` can live on
    // the stack.
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(addButton, &enter);
    if (!enter.isAccepted()) return ::testing::AssertionFailure() << "the button refuses " << file;
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(addButton, &drop);
    if (!drop.isAccepted()) return ::testing::AssertionFailure() << "the drop of " << file << " was refused";
    return ::testing::AssertionSuccess();
}

// studioWorkInMotion also compares this text between samples, so whatever is added here counts as
// movement when it changes. Progress is cut to whole percents: 0.427 reads 42%.
std::string describe(MasteringStudioViewModel& vm) {
    std::string text = std::to_string(vm.store().library.get().size()) + " tracks:";
    for (const MasterTrack& track : vm.store().library.get())
        text += " [" + track.name + " stage " + std::to_string(int(track.stage)) +
                (track.hasMasteredAudio ? " mastered" : "") + "]";
    if (const MasterTrack* selected = vm.store().selectedTrack()) {
        text += ", selected " + selected->name + ", its versions:";
        for (DynamicsStyle version : allDynamicsStyles) {
            text += " " + std::string(rawValue(version)) + " ";
            // In the order of MasterVersionAvailability's values.
            constexpr const char* kAvailability[] = {"ready", "loading", "unavailable", "failed"};
            // The enum value is the index, so a new availability needs its name in the array at
            // the same position.
            text += kAvailability[static_cast<int>(vm.masterVersions().masterVersionAvailability(version))];
            if (auto progress = vm.masterVersions().masterVersionProgress(version))
                text += " " + std::to_string(int(*progress * 100)) + "%";
        }
    }
    if (vm.store().banner.get()) text += ", banner " + vm.store().banner.get()->text;
    if (vm.store().presentedError.get()) text += ", error " + vm.store().presentedError.get()->message;
    return text;
}

bool isMastered(MasteringStudioViewModel& vm, const Uuid& id) {
    // An id that is no longer in the library gives null and counts as not mastered.
    const MasterTrack* track = vm.store().library.find(id);
    return track && track->stage == RenderStage::ready && track->hasMasteredAudio;
}

bool hasMasteringEnded(MasteringStudioViewModel& vm, const Uuid& id) {
    const MasterTrack* track = vm.store().library.find(id);
    // The presented error is not tied to `id`: an error shown for anything else ends the wait too.
    return isMastered(vm, id) || (track && track->stage == RenderStage::failed) ||
           vm.store().presentedError.get().has_value();
}

bool hasVersionEnded(MasteringStudioViewModel& vm, DynamicsStyle version) {
    // Everything but loading counts as ended, unavailable included, so the caller still has to
    // check that the version is ready.
    return vm.masterVersions().masterVersionAvailability(version) != MasterVersionAvailability::loading;
}

bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // An unreadable stat file means the process is gone.
    if (!std::getline(stat, line)) return true;
    // The state letter follows the last ')', since the name may hold parentheses itself. In "4242
    // (ffmpeg) Z 4200" the ')' is at 12 and " Z " is found at 13, so the process is a zombie and
    // has ended; a " Z " further along would not count.
    const auto close = line.rfind(')');
    return close == std::string::npos || line.find(" Z ", close) == close + 1;
}

namespace {

// The processor time (user and system clock ticks) in a /proc stat line, and the name in its parentheses.
std::optional<std::pair<std::string, std::string>> nameAndTicks(const fs::path& statFile) {
    std::ifstream stat(statFile);
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags, four fault counts, utime, stime.
    std::istringstream fields(line.substr(close + 1));
    std::string field, utime, stime;
    // Skips the eleven fields before utime. A line continuing "S 1 10 10 0 -1 0 5 0 0 0 37 12"
    // leaves utime 37 and stime 12.
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime)) return std::nullopt;
    // The ticks stay text, "37+12", because callers only compare them for change.
    return std::make_pair(line.substr(open + 1, close - open - 1), utime + "+" + stime);
}

}  // namespace

std::string studioWorkInMotion(MasteringStudioViewModel& vm) {
    // Only the named worker threads are added, so time spent by other threads, such as the one
    // polling here, does not pass for progress. Linux keeps 15 characters of a thread name, which
    // "zantoro-utility" just fills; a longer name would not match. Ids are included, so a replaced
    // thread shows as a change.
    std::string motion = describe(vm);
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error))
        if (auto thread = nameAndTicks(task.path() / "stat"))
            for (const char* worker : {"zantoro-render", "zantoro-utility", "zantoro-work", "zantoro-export"})
                if (thread->first == worker)
                    motion += " " + task.path().filename().string() + ":" + thread->second;
    // Direct children only. A tool that starts or exits changes the text as well, through its id
    // appearing or vanishing.
    for (const char* tool : {"ffmpeg", "ffprobe"})
        for (pid_t child : childrenNamed(getpid(), tool))
            if (auto process = nameAndTicks(fs::path("/proc") / std::to_string(child) / "stat"))
                motion += " " + std::to_string(child) + ":" + process->second;
    return motion;
}

::testing::AssertionResult waitForStudioWork(MasteringStudioViewModel& vm,
                                             const std::function<bool()>& ended) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point moved = start;
    std::string last = studioWorkInMotion(vm);
    // `ended` gets up to a second per round and is tested before either limit.
    while (!processEventsUntil(ended, std::chrono::seconds(1))) {
        std::string now = studioWorkInMotion(vm);
        // Each change restarts the stall clock: if the last one was seen at 300 s, the wait fails
        // at the first unchanged sample after 420 s.
        if (now != last) {
            last = std::move(now);
            moved = Clock::now();
        } else if (Clock::now() - moved > kStalledWorkLimit) {
            return ::testing::AssertionFailure() << "the studio's work stood still for "
                                                 << kStalledWorkLimit.count() << " s: " << describe(vm);
        }
        // Checked even when the work has just moved, so endless movement cannot hold the scenario
        // forever.
        if (Clock::now() - start > kMovingWorkLimit)
            return ::testing::AssertionFailure()
                   << "the studio's work went on for " << kMovingWorkLimit.count() << " s: " << describe(vm);
    }
    return ::testing::AssertionSuccess();
}

// Several buttons may share an object name, so hidden or disabled ones are passed over instead of
// ending the search.
QAbstractButton* enabledButton(QWidget& window, const QString& name) {
    for (auto* each : window.findChildren<QAbstractButton*>(name))
        if (each->isVisible() && each->isEnabled()) return each;
    return nullptr;
}

void click(QWidget* target) {
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
}

::testing::AssertionResult press(QWidget& window, const QString& name) {
    QAbstractButton* target = nullptr;
    // The condition stores the button it finds, so the click goes to the one seen enabled in that
    // same poll.
    if (!processEventsUntil([&] { return (target = enabledButton(window, name)) != nullptr; },
                            std::chrono::seconds(30)))
        return ::testing::AssertionFailure() << "no enabled button " << name.toStdString();
    click(target);
    return ::testing::AssertionSuccess();
}

QFileDialog* visibleFileDialog() {
    // The top-level list includes hidden widgets, hence the visibility test.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

::testing::AssertionResult answerFileDialog(const fs::path& folder, const std::optional<QString>& name,
                                            std::string* accepted) {
    using namespace std::chrono_literals;
    QFileDialog* dialog = nullptr;
    if (!processEventsUntil([&] { return (dialog = visibleFileDialog()) != nullptr; }, 30s))
        return ::testing::AssertionFailure() << "no file dialog";
    dialog->setDirectory(QString::fromStdString(folder.string()));
    // "fileNameEdit" and "buttonBox" are object names inside Qt's own widget dialog, so this needs
    // that dialog and not a native one.
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!field) return ::testing::AssertionFailure() << "no name field";
    if (name) {
        dialog->activateWindow();
        field->setFocus();
        // Selecting everything makes the one Backspace remove the whole suggested name; otherwise
        // the typed text would join what is left of it.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, *name);
    }
    // The dialog's own accept button, clicked once the name enabled it.
    QPushButton* accept = nullptr;
    // Found by role, because the button's label depends on whether the dialog opens or saves.
    if (auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox"))
        for (QAbstractButton* each : buttons->buttons())
            if (buttons->buttonRole(each) == QDialogButtonBox::AcceptRole)
                accept = qobject_cast<QPushButton*>(each);
    if (!accept || !processEventsUntil([&] { return accept->isEnabled(); }, 10s))
        return ::testing::AssertionFailure() << "the dialog cannot be accepted";
    // Read before the click, since the dialog may be gone once it is accepted.
    if (accepted) *accepted = field->text().toStdString();
    click(accept);
    // Searches the visible dialogs afresh instead of asking `dialog`, which may have been deleted
    // by then.
    if (!processEventsUntil([&] { return visibleFileDialog() == nullptr; }, 10s))
        return ::testing::AssertionFailure()
               << "the dialog stayed open after its accept button: field \"" << field->text().toStdString()
               << "\", directory " << dialog->directory().absolutePath().toStdString() << ", selected "
               << dialog->selectedFiles().join(",").toStdString();
    return ::testing::AssertionSuccess();
}

void writeSong(const fs::path& file, double seconds, double frequency) {
    const double rate = 44100;
    const auto frames = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    // Seeded from the whole part of the frequency, so repeated calls give the same noise; 440 and
    // 440.9 share a seed.
    std::mt19937 random(static_cast<unsigned>(frequency));
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The slow factor runs between 0.2 and 1.0, so the tone's peak swings between 0.06 and 0.3
        // about every 2.1 seconds.
        const float tone =
            static_cast<float>(0.3 * std::sin(2 * M_PI * frequency * t) * (0.6 + 0.4 * std::sin(t * 3)));
        channels[0][i] = tone + noise(random);
        // A quieter tone with its own noise draw, so the channels are not plain copies of each
        // other.
        channels[1][i] = 0.8f * tone + noise(random);
    }
    WavImage bytes = Float32AudioClip::float32WavData(*PcmBuffer::fromChannels(rate, channels));
    // The temporary stream closes at the end of this statement, so the file is flushed before the
    // function returns.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pidText = entry.path().filename().string();
        // Only all-digit entries of /proc are processes.
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may exit between the listing and this read; it is then skipped.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces and parentheses, so read from the last ')'.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        // Linux cuts this name to 15 characters, so a longer `name` never matches.
        const std::string comm = line.substr(open + 1, close - open - 1);
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        // A zombie has finished its work and only waits to be reaped, so it does not count as a
        // running child.
        if (state == 'Z') continue;
        if (ppid == parent && comm == name) found.push_back(static_cast<pid_t>(std::stol(pidText)));
    }
    return found;
}

std::vector<fs::path> decodeFoldersIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of throwing.
    // Only direct entries are examined, files as well as folders.
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind("ZantoroDecode-", 0) == 0) found.push_back(entry.path());
    return found;
}

}  // namespace zantoro::e2e
