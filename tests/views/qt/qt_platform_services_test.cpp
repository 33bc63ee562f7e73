/*
 * Runs the studio's Qt adapters for file dialogs, the clipboard, desktop services and the light or
 * dark appearance against real Qt objects. A dialog's answer is collected by Answers through a
 * completion, so the dialog tests turn the event loop before they count what came. The clipboard
 * and the application palette belong to the whole process: what one step leaves there is what the
 * next one meets. For the desktop's color scheme, PrivateBus starts a D-Bus daemon,
 * FakeSettingsPortal answers on one connection and the monitor under test listens on another.
 */
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"
#include "studio/mastering/settings_preset.h"
#include "studio/services/dialog_folders.h"
#include "views/look/studio_palette.h"
#include "views/qt/qt_appearance_monitor.h"
#include "views/qt/qt_clipboard.h"
#include "views/qt/qt_desktop_services.h"
#include "views/qt/qt_file_dialogs.h"
#include "views/support/run_events.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

// Keeps each answer in the order it came, so the size of received shows a missing or a doubled
// answer; an entry without a path is a cancel.
struct Answers {
    std::vector<std::optional<fs::path>> received;
    // The completion holds a pointer to this object, so Answers has to outlive any dialog that can
    // still answer it.
    FileDialogs::Completion completion() {
        return [this](std::optional<fs::path> path) { received.push_back(std::move(path)); };
    }
};

TEST(QtFileDialogs, OpenDialogIsNonModalAndAnswersTheChosenFileOnce) {
    testing::TemporaryFolder folder;
    const fs::path song = folder.path() / "Song ü.wav";
    // The file has to exist: in ExistingFile mode QFileDialog does not accept a name it cannot
    // find.
    std::ofstream(song) << "RIFF";
    QWidget window;
    QtFileDialogs dialogs([&] { return &window; });
    Answers answers;
    dialogs.openFile(
        OpenFileRequest{"Add Track", "Add", {{"Audio", {"*.wav", "*.mp3"}}, {"All files", {"*"}}}},
        answers.completion());
    ASSERT_EQ(dialogs.openDialogs().size(), 1u);
    QFileDialog* dialog = dialogs.openDialogs().front();
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_EQ(dialog->windowTitle(), "Add Track");
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Add");
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"Audio (*.wav *.mp3)", "All files (*)"}));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(answers.received.empty()) << "answers later, never at once";

    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    dialog->selectFile(QString::fromStdString(song.string()));
    // QFileDialog makes accept() protected, QDialog has it public. The call is virtual, so the
    // file dialog's own accept still runs, with its checks of the selected file.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(runEventsUntil([&] { return dialogs.openDialogs().empty(); }));
    // One more turn after the dialog has gone, so that a second, late answer would be counted
    // below.
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.received.size(), 1u);
    ASSERT_TRUE(answers.received[0].has_value());
    // Only the file name is compared, so the check does not hang on how the dialog spells the
    // folder; the ü and the space must survive the way through QString and back.
    EXPECT_EQ(fs::path(*answers.received[0]).filename(), song.filename());
}

TEST(QtFileDialogs, CancelAndTeardownAnswerNothingExactlyOnce) {
    // Declared outside the block, because the destruction of dialogs at its end still calls a
    // completion.
    Answers cancelled, abandoned;
    {
        QtFileDialogs dialogs([] { return nullptr; });
        dialogs.saveFile(SaveFileRequest{"Save Preset",
                                         "Save",
                                         "Mix-Zantoro.zantoropreset",
                                         {{"Zantoro preset", {"*.zantoropreset"}}},
                                         "zantoropreset",
                                         true},
                         cancelled.completion());
        QFileDialog* save = dialogs.openDialogs().front();
        EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(save->defaultSuffix(), "zantoropreset");
        EXPECT_FALSE(save->testOption(QFileDialog::DontConfirmOverwrite));
        save->reject();
        QCoreApplication::processEvents();
        ASSERT_EQ(cancelled.received.size(), 1u);
        EXPECT_FALSE(cancelled.received[0].has_value());

        // Left open on purpose: neither accepted nor rejected, it is still waiting when the block
        // ends and dialogs is destroyed.
        dialogs.openFile(OpenFileRequest{"Add Track", "Add", {}}, abandoned.completion());
        dialogs.raiseOpenDialogs();
        EXPECT_EQ(dialogs.openDialogs().size(), 1u);
    }
    // The dialog went with its owner unanswered: that is a cancel.
    ASSERT_EQ(abandoned.received.size(), 1u);
    EXPECT_FALSE(abandoned.received[0].has_value());
    // Still one: the teardown must not answer the rejected save dialog a second time.
    EXPECT_EQ(cancelled.received.size(), 1u);
}

// A dialog opens where a dialog of its kind last chose a file, else in the Music folder: never in the folder
// the studio was started from (an export from a studio started in a shell landed there).
TEST(QtFileDialogs, EachDialogOpensWhereItLastChoseAFileNeverInTheWorkingFolder) {
    testing::TemporaryFolder folder;
    const fs::path home = folder.path() / "home";
    const fs::path music = home / "Musik";
    const fs::path mixes = folder.path() / "Mixes";
    fs::create_directories(music);
    fs::create_directories(mixes);
    fs::create_directories(home / ".config");
    // The music folder has a name of its own, so a fixed "Music" under the home folder would not
    // pass. With HOME as <folder>/home, the entry $HOME/Musik stands for <folder>/home/Musik.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    const fs::path song = mixes / "Night Drive.wav";
    std::ofstream(song) << "RIFF";
    SettingsStore settings(folder.path() / "settings.json");
    // Stands in for the environment. Every name but HOME reads as unset, so the variables of the
    // account that runs the test cannot move the folders.
    DialogFolders folders(settings, [home](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home.string();
        return std::nullopt;
    });
    QtFileDialogs dialogs([] { return nullptr; });
    // The dialogs get a plain pointer; folders is declared before dialogs and so is destroyed
    // after it.
    dialogs.setFolders(&folders);
    auto shownFolder = [](QFileDialog* dialog) {
        return fs::path(dialog->directory().absolutePath().toStdString()).lexically_normal();
    };
    // The premise: were the working folder the music folder, a dialog that opened in the working
    // folder would pass unnoticed.
    ASSERT_NE(fs::current_path(), music);

    Answers imported;
    dialogs.openFile(OpenFileRequest{"Add Track", "Add", {}, FileDialogPurpose::importAudio},
                     imported.completion());
    QFileDialog* open = dialogs.openDialogs().front();
    EXPECT_EQ(shownFolder(open), music);
    open->setDirectory(QString::fromStdString(mixes.string()));
    open->selectFile(QString::fromStdString(song.string()));
    static_cast<QDialog*>(open)->accept();
    // With this answer the import purpose has mixes as its folder; the export purpose below must
    // not pick it up.
    ASSERT_TRUE(runEventsUntil([&] { return dialogs.openDialogs().empty(); }));
    ASSERT_EQ(imported.received.size(), 1u);

    // The next import opens where this one chose; an export has not chosen yet: the Music folder, with
    // the suggested name in it.
    Answers again, exported;
    dialogs.openFile(OpenFileRequest{"Add Track", "Add", {}, FileDialogPurpose::importAudio},
                     again.completion());
    EXPECT_EQ(shownFolder(dialogs.openDialogs().front()), mixes);
    dialogs.openDialogs().front()->reject();
    SaveFileRequest save;
    save.suggestedName = "Night_Drive-MASTERED-WAV24.wav";
    save.purpose = FileDialogPurpose::exportAudio;
    dialogs.saveFile(save, exported.completion());
    // No events run since the reject above, so front() is the save dialog only because a rejected
    // dialog leaves the list at once.
    QFileDialog* saveDialog = dialogs.openDialogs().front();
    EXPECT_EQ(shownFolder(saveDialog), music);
    // The object name of the line edit inside Qt's own widget dialog; a native dialog would have
    // no such child, and the check for null would stop the test.
    auto* name = saveDialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), save.suggestedName);
    saveDialog->reject();
    QCoreApplication::processEvents();
}

TEST(QtClipboard, CustomTypeAndPlainTextTravelTogether) {
    QtClipboard clipboard;
    // One write carries both forms; a second write for the text would replace the first content.
    clipboard.write("application/x-zantoro-mastering-settings+json", R"({"loudness":-9})",
                    "settings as text");
    EXPECT_EQ(clipboard.read("application/x-zantoro-mastering-settings+json"), R"({"loudness":-9})");
    EXPECT_EQ(clipboard.readText(), "settings as text");
    EXPECT_EQ(clipboard.read("application/x-other"), std::nullopt);

    // Text from another program: no custom type, the text is there.
    QGuiApplication::clipboard()->setText(QStringLiteral("Grüße"));
    // setText replaced the whole clipboard content, so the custom type written earlier is gone
    // too.
    EXPECT_EQ(clipboard.read("application/x-zantoro-mastering-settings+json"), std::nullopt);
    EXPECT_EQ(clipboard.readText(), "Grüße");

    // Oversized content is read only as far as shows it is too large.
    clipboard.writeText(std::string(QtClipboard::kMaximumReadBytes * 2, 'x'));
    // Twice the limit was written and the limit plus one byte comes back. That one extra byte lets
    // a caller tell content that is too large from content that just fits.
    EXPECT_EQ(clipboard.readText(), std::string(QtClipboard::kMaximumReadBytes + 1, 'x'));
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(clipboard.readText(), std::nullopt);
}

// A 2 MB preset on the clipboard (under the studio's own type, or as text) gets the clear alert of an
// unreadable preset, as the same file opened does; it is not taken for an empty clipboard.
TEST(QtClipboard, OversizedPresetReadsAsUnreadableNotAsNothing) {
    QtClipboard clipboard;
    // Well-formed JSON of a little over 2 MiB, so a syntax error cannot be what makes it
    // unreadable.
    const std::string huge = R"({"loudness": -12, "notes": ")" + std::string(2 * 1024 * 1024, 'x') + "\"}";
    clipboard.write(kSettingsPresetMimeType, huge, "");
    EXPECT_EQ(readSettingsPresetFromClipboard(clipboard).status, SettingsPresetReading::Status::unreadable);
    // Replaces the content under the studio's type, so this reading has only the plain text to go
    // by.
    clipboard.writeText(huge);
    EXPECT_EQ(readSettingsPresetFromClipboard(clipboard).status, SettingsPresetReading::Status::unreadable);
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(readSettingsPresetFromClipboard(clipboard).status,
              SettingsPresetReading::Status::nothingToRead);
}

TEST(QtDesktopServices, RevealWithoutAFileManagerOpensTheFolder) {
    std::vector<QUrl> opened;
    // The opener only records the URL and reports success, so no program is started. The
    // connection name was never connected to a bus, so no file manager can be asked.
    QtDesktopServices desktop(
        [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        },
        QDBusConnection(QStringLiteral("no-bus")));
    std::vector<bool> finished;
    QObject::connect(&desktop, &QtDesktopServices::revealFinished,
                     [&](bool shown) { finished.push_back(shown); });
    desktop.revealFile("/home/musician/Exports/My Song #1.wav");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/home/musician/Exports"));
    // The signal arrives within revealFile, as no events run in between; false says that the file
    // itself was not shown, though its folder opened.
    EXPECT_EQ(finished, std::vector<bool>{false});
    // The # has to become %23, or the rest of the name would be read as the URL's fragment.
    EXPECT_EQ(
        QtDesktopServices::fileUrl("/home/musician/Exports/My Song #1.wav").toString(QUrl::FullyEncoded),
        "file:///home/musician/Exports/My%20Song%20%231.wav");

    EXPECT_TRUE(desktop.openUrl("https://zantoro.app/contact"));
    EXPECT_TRUE(desktop.openUrl("mailto:support@zantoro.app?subject=Zantoro%20Linux%20Support"));
    EXPECT_FALSE(desktop.openUrl("not a url"));
    EXPECT_FALSE(desktop.openUrl(""));
    // One folder and two accepted addresses: the two refused strings never reached the opener.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2].scheme(), "mailto");
}

TEST(QtAppearanceMonitor, FollowsTheApplicationPalette) {
    // The palette is shared by the whole application, so it is kept here and put back at the end.
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(views::studioQPalette(views::Appearance::light));
    Appearance appearance;
    std::vector<ColorScheme> changes;
    appearance.observe([&](ColorScheme scheme) { changes.push_back(scheme); });
    QtAppearanceMonitor monitor(appearance, std::nullopt);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    QApplication::setPalette(views::studioQPalette(views::Appearance::dark));
    // No events run after setPalette, so the monitor has to follow within that call.
    EXPECT_EQ(appearance.systemColorScheme(), ColorScheme::dark);
    // The user's choice wins over the desktop's.
    appearance.chooseColorScheme(ColorScheme::light);
    QApplication::setPalette(views::studioQPalette(views::Appearance::light));
    QApplication::setPalette(views::studioQPalette(views::Appearance::dark));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    // Dark came from the palette, light from the user's choice. The two palette switches after it
    // add nothing, because the scheme in use stays light.
    EXPECT_EQ(changes, (std::vector<ColorScheme>{ColorScheme::dark, ColorScheme::light}));
    QApplication::setPalette(desktop);
}

TEST(QtAppearanceMonitor, ThePortalsPreferenceWinsOverThePaletteAndNoPreferenceLeavesItToThePalette) {
    const QPalette light = views::studioQPalette(views::Appearance::light);
    const QPalette dark = views::studioQPalette(views::Appearance::dark);
    struct Case {
        std::optional<uint32_t> portal;
        // A reference, so the palettes above must outlive the table of cases.
        const QPalette& palette;
        ColorScheme expected;
    };
    // The portal's 1 means dark and 2 light, each tried against the opposite palette. For 0, no
    // value at all, or an unknown value such as 7, the palette decides.
    for (const Case& c : {Case{1, light, ColorScheme::dark}, Case{2, dark, ColorScheme::light},
                          Case{0, dark, ColorScheme::dark}, Case{0, light, ColorScheme::light},
                          Case{std::nullopt, dark, ColorScheme::dark}, Case{7, light, ColorScheme::light}})
        EXPECT_EQ(QtAppearanceMonitor::schemeOf(c.portal, c.palette), c.expected)
            << (c.portal ? int(*c.portal) : -1);
}

// The settings portal of a desktop, on a bus of the test's own: answers color-scheme (through ReadOne, or
// only through the older Read, which wraps the value in one more variant) and announces changes.
class FakeSettingsPortal final : public QDBusVirtualObject {
public:
    explicit FakeSettingsPortal(QDBusConnection bus, bool hasReadOne) : bus_(bus), hasReadOne_(hasReadOne) {}
    QString introspect(const QString&) const override { return {}; }
    // Returns true for every message because each branch sends its own reply; false would leave
    // the answer to Qt.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> arguments = message.arguments();
        const bool asksScheme = arguments.size() == 2 && arguments[0].toString() == "org.freedesktop.appearance" &&
                                arguments[1].toString() == "color-scheme";
        // Without hasReadOne_ this call falls through to the UnknownMethod error, as from a portal
        // that has only Read.
        if (message.member() == "ReadOne" && hasReadOne_ && asksScheme) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(scheme))));
        } else if (message.member() == "Read" && asksScheme) {
            connection.send(message.createReply(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme))))));
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, "no such method"));
        }
        return true;
    }
    void change(uint32_t value) {
        // Set before the signal goes out, so a read made in response gets the new value as well.
        scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString("org.freedesktop.appearance") << QString("color-scheme")
               << QVariant::fromValue(QDBusVariant(value));
        bus_.send(signal);
    }
    // Starts as dark, the opposite of the light palette the test sets, so only the portal can turn
    // the studio dark.
    uint32_t scheme = 1;

private:
    QDBusConnection bus_;
    bool hasReadOne_;
};

// A private session bus for the test, gone with it.
class PrivateBus {
public:
    PrivateBus() {
        // Each early return leaves address_ empty, which isRunning() reports and the test takes as
        // its reason to skip.
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return;
        // With --nofork the daemon stays this process's child, so kill() reaches it;
        // --print-address=1 writes the bus address to standard output, where it is read below.
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(10000)) return;
        runEventsUntil([&] { return daemon_.canReadLine(); });
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        // Qt keeps connections by name for the whole process, so they are dropped here, before the
        // daemon they lead to is killed.
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
    bool isRunning() const { return !address_.isEmpty(); }
    // Each caller needs a name of its own: for a name already in use Qt hands back the existing
    // connection instead of opening another.
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// Each pass goes through five states: portal 1 gives dark, portal 2 light, a dark palette changes
// nothing, portal 0 hands over to that palette and gives dark, and a light palette then gives
// light.
TEST(QtAppearanceMonitor, FollowsTheDesktopsColorSchemeThroughTheSettingsPortal) {
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(views::studioQPalette(views::Appearance::light));
    for (const bool hasReadOne : {true, false}) {
        SCOPED_TRACE(hasReadOne ? "ReadOne" : "Read only");
        // Declared first in the pass, so the daemon outlives the portal and the monitor that use
        // it.
        PrivateBus bus;
        if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon to run a test bus";
        QDBusConnection portalSide = bus.connect(hasReadOne ? "portal-a" : "portal-b");
        ASSERT_TRUE(portalSide.isConnected());
        FakeSettingsPortal portal(portalSide, hasReadOne);
        ASSERT_TRUE(portalSide.registerVirtualObject("/org/freedesktop/portal/desktop", &portal));
        // The name is taken only once the object is in place, and both come before the monitor,
        // whose first question must find them.
        ASSERT_TRUE(portalSide.registerService("org.freedesktop.portal.Desktop"));

        // A GNOME desktop set to dark, with a light Qt palette: the studio is dark.
        Appearance appearance;
        QDBusConnection studioSide = bus.connect(hasReadOne ? "studio-a" : "studio-b");
        QtAppearanceMonitor monitor(appearance, studioSide);
        EXPECT_TRUE(runEventsUntil([&] { return appearance.colorScheme() == ColorScheme::dark; }));
        // One round trip on the studio's connection: its subscription to changes has reached the bus.
        studioSide.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetId"));
        // The desktop switches to light, then to no preference (the palette decides, now dark).
        portal.change(2);
        EXPECT_TRUE(runEventsUntil([&] { return appearance.colorScheme() == ColorScheme::light; }));
        QApplication::setPalette(views::studioQPalette(views::Appearance::dark));
        EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);  // the desktop's preference holds
        portal.change(0);
        EXPECT_TRUE(runEventsUntil([&] { return appearance.colorScheme() == ColorScheme::dark; }));
        QApplication::setPalette(views::studioQPalette(views::Appearance::light));
        EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
        // The portal object is destroyed at the end of the pass, so the connection must let go of
        // it first.
        portalSide.unregisterObject("/org/freedesktop/portal/desktop");
    }
    // A bus without the portal: the palette decides, and nothing waits for an answer.
    PrivateBus bus;
    Appearance appearance;
    QApplication::setPalette(views::studioQPalette(views::Appearance::dark));
    QtAppearanceMonitor monitor(appearance, bus.connect("studio-c"));
    // Checked without turning the event loop: the palette's scheme must be there as soon as the
    // monitor is constructed.
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
    QApplication::setPalette(desktop);
}

}  // namespace
}  // namespace zantoro
