/*
 * Tests KeyboardShortcutBridge in two ways: a table of key events handed straight to handle(), and
 * key events delivered through QApplication to the controls of a small window. The bridge calls
 * back into a Recorder, whose call list shows which actions ran and how often, and whose enabled
 * flag the tests switch. SetUp has to finish with the window active and the button focused,
 * because press() takes its target from the current focus.
 */
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/keyboard_shortcut_bridge.h"
#include "app/support/app_test_support.h"

namespace zantoro {
namespace {

using testing::processEventsUntil;
using testing::testApplication;

// Records which action ran, in order.
struct Recorder {
    std::vector<std::string> calls;
    bool enabled = true;

    // The lambdas capture this, so the Recorder must keep its address and outlive whatever holds
    // the returned actions. isEnabled reads the flag when called, so a test can switch it after
    // the bridge is built.
    KeyboardShortcutBridge::Actions actions() {
        return {
            .isEnabled = [this] { return enabled; },
            .onPlayPause = [this] { calls.push_back("playPause"); },
            .onBack = [this] { calls.push_back("back"); },
            .onForward = [this] { calls.push_back("forward"); },
            .onLoop = [this] { calls.push_back("loop"); },
            .onReturnToStart = [this] { calls.push_back("returnToStart"); },
        };
    }
};

// A studio-like window: a button that would take Space, and text fields that must keep their keys.
class KeyboardShortcutBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is constructed.
        testApplication();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        button = new QPushButton("Play", window.get());
        lineEdit = new QLineEdit(window.get());
        textEdit = new QPlainTextEdit(window.get());
        spinBox = new QSpinBox(window.get());
        combo = new QComboBox(window.get());
        for (QWidget* w : std::initializer_list<QWidget*>{button, lineEdit, textEdit, spinBox, combo})
            layout->addWidget(w);
        bridge = std::make_unique<KeyboardShortcutBridge>(window.get(), recorder.actions());
        window->show();
        window->activateWindow();
        // Activation arrives through the event loop. Until the window is active,
        // QApplication::focusWidget() does not report its controls and the focus wait below could
        // not succeed.
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == window.get(); }));
        focus(button);
    }

    // A failed ASSERT_TRUE returns from this helper only; the calling test records the failure and
    // carries on.
    void focus(QWidget* widget) {
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == widget; }));
    }

    // Sends a key press as the window system would: to the focused widget, through the application.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false,
               const QString& text = QString()) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text, autoRepeat);
        QApplication::sendEvent(target, &event);
        // A new event starts out accepted, so true means that nobody left it ignored. It does not
        // tell whether the bridge or a widget took the key, which is why tests also look at the
        // recorder.
        return event.isAccepted();
    }

    // Declared before the window and the bridge because members are destroyed in reverse order:
    // the bridge goes first, and the recorder its lambdas point to goes last.
    Recorder recorder;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<KeyboardShortcutBridge> bridge;
    // The window owns these controls as their Qt parent; the pointers here never delete them.
    QPushButton* button = nullptr;
    QLineEdit* lineEdit = nullptr;
    QPlainTextEdit* textEdit = nullptr;
    QSpinBox* spinBox = nullptr;
    QComboBox* combo = nullptr;
};

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat;
    std::vector<std::string> expectedCalls;
    // Kept apart from expectedCalls because a key can be claimed without acting: held Space
    // expects true with an empty list.
    bool consumed;
    // Where the key sits (the X11/Wayland key code); 0 for an event a program made.
    quint32 scanCode = 0;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the window fixture with the row parameter, so each row runs with a fresh window, bridge
// and recorder.
class KeyTable : public KeyboardShortcutBridgeTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTable, MapsKeysToTransportActions) {
    const KeyCase& c = GetParam();
    // This constructor carries the native scan code, which the shorter one in press() leaves at 0.
    // Calling handle() directly keeps focus and event delivery out of the table.
    QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0, QString(), c.autoRepeat);
    EXPECT_EQ(bridge->handle(event), c.consumed);
    EXPECT_EQ(recorder.calls, c.expectedCalls);
}

// Auto-repeat splits the keys: held arrows act on each repeat, while held Space, L and Return are
// consumed with no call. For the loop key a nonzero scan code decides over the letter: 0x0414 with
// code 46 loops, Key_L with code 33 does nothing, and Key_L with code 0 goes by the letter. The
// final lambda turns row names into test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(KeyCase{"Space", Qt::Key_Space, Qt::NoModifier, false, {"playPause"}, true},
                      KeyCase{"ShiftSpace", Qt::Key_Space, Qt::ShiftModifier, false, {"playPause"}, true},
                      KeyCase{"HeldSpace", Qt::Key_Space, Qt::NoModifier, true, {}, true},
                      KeyCase{"Left", Qt::Key_Left, Qt::KeypadModifier, false, {"back"}, true},
                      KeyCase{"HeldLeft", Qt::Key_Left, Qt::NoModifier, true, {"back"}, true},
                      KeyCase{"Right", Qt::Key_Right, Qt::NoModifier, false, {"forward"}, true},
                      KeyCase{"HeldRight", Qt::Key_Right, Qt::NoModifier, true, {"forward"}, true},
                      KeyCase{"L", Qt::Key_L, Qt::NoModifier, false, {"loop"}, true},
                      KeyCase{"ShiftL", Qt::Key_L, Qt::ShiftModifier, false, {"loop"}, true},
                      KeyCase{"HeldL", Qt::Key_L, Qt::NoModifier, true, {}, true},
                      // The L position on Latin, Cyrillic, Greek, Hebrew and Arabic layouts.
                      KeyCase{"LKey", Qt::Key_L, Qt::NoModifier, false, {"loop"}, true, 46},
                      KeyCase{"CyrillicDe", 0x0414, Qt::NoModifier, false, {"loop"}, true, 46},
                      KeyCase{"GreekLambda", 0x039B, Qt::NoModifier, false, {"loop"}, true, 46},
                      KeyCase{"HebrewFinalKaf", 0x05DA, Qt::NoModifier, false, {"loop"}, true, 46},
                      KeyCase{"ArabicMeem", 0x0645, Qt::NoModifier, false, {"loop"}, true, 46},
                      KeyCase{"HeldArabicMeem", 0x0645, Qt::NoModifier, true, {}, true, 46},
                      KeyCase{"ControlCyrillicDe", 0x0414, Qt::ControlModifier, false, {}, false, 46},
                      // A layout that puts L elsewhere: the letter on another key is not the loop key.
                      KeyCase{"LOnAnotherKey", Qt::Key_L, Qt::NoModifier, false, {}, false, 33},
                      KeyCase{"Return", Qt::Key_Return, Qt::NoModifier, false, {"returnToStart"}, true},
                      KeyCase{
                          "KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, false, {"returnToStart"}, true},
                      KeyCase{"HeldReturn", Qt::Key_Return, Qt::NoModifier, true, {}, true},
                      KeyCase{"ControlL", Qt::Key_L, Qt::ControlModifier, false, {}, false},
                      KeyCase{"AltSpace", Qt::Key_Space, Qt::AltModifier, false, {}, false},
                      KeyCase{"ControlReturn", Qt::Key_Return, Qt::ControlModifier, false, {}, false},
                      KeyCase{"MetaRight", Qt::Key_Right, Qt::MetaModifier, false, {}, false},
                      KeyCase{"OtherKey", Qt::Key_K, Qt::NoModifier, false, {}, false},
                      KeyCase{"Up", Qt::Key_Up, Qt::NoModifier, false, {}, false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(KeyboardShortcutBridgeTest, SpaceOnAFocusedButtonTogglesPlaybackInsteadOfPressingIt) {
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    EXPECT_TRUE(press(Qt::Key_Space, Qt::NoModifier, false, " "));
    // A push button clicks when Space is released after being pressed on it, so a press that had
    // slipped through would show up as a click here.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(button, &release);
    // The condition never holds, so this runs the event loop for the full 30 ms and gives a late
    // click time to arrive.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"playPause"});
    EXPECT_EQ(clicks, 0);
}

TEST_F(KeyboardShortcutBridgeTest, TextInputKeepsEveryKey) {
    for (QWidget* input : std::initializer_list<QWidget*>{lineEdit, textEdit, spinBox}) {
        focus(input);
        press(Qt::Key_Space, Qt::NoModifier, false, " ");
        press(Qt::Key_L, Qt::NoModifier, false, "l");
        press(Qt::Key_Left);
        press(Qt::Key_Return);
    }
    // The recorder is not cleared between inputs, so one check covers all three. The spin box has
    // no check of its own text.
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(lineEdit->text(), " l");
    EXPECT_EQ(textEdit->toPlainText(), " \nl");  // Left moved the cursor, Return broke the line
    // A combo box that cannot be typed into is a plain control.
    focus(combo);
    press(Qt::Key_L, Qt::NoModifier, false, "l");
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"loop"});
    // The same widget becomes a text input after the bridge was built, so the choice has to be
    // made at each key press.
    combo->setEditable(true);
    focus(combo);
    press(Qt::Key_L, Qt::NoModifier, false, "l");
    // The list still holds the entry from the first press; a second loop action would make it two.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"loop"});
}

TEST_F(KeyboardShortcutBridgeTest, NothingActsWhileDisabledAndEverythingActsAgainAfter) {
    // Disabled, the keys go on to the focused control: Space presses the button.
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    recorder.enabled = false;
    for (int key : {Qt::Key_Space, Qt::Key_Right, Qt::Key_L, Qt::Key_Return}) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString());
        EXPECT_FALSE(bridge->handle(event));
    }
    // The handle() calls above bypass the button, so this press and the release after it account
    // for the single click.
    press(Qt::Key_Space, Qt::NoModifier, false, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(button, &release);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(recorder.calls.empty());

    recorder.enabled = true;
    EXPECT_TRUE(press(Qt::Key_Space, Qt::NoModifier, false, " "));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"playPause"});
    EXPECT_EQ(clicks, 1);
}

TEST_F(KeyboardShortcutBridgeTest, AnotherActiveWindowGetsItsKeysUnchanged) {
    QWidget other;
    auto* field = new QPushButton("Other", &other);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &other; }));
    field->setFocus();
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    // Sent to the field directly, so the test need not wait for focus as press() would require.
    QApplication::sendEvent(field, &event);
    EXPECT_TRUE(recorder.calls.empty());
}

}  // namespace
}  // namespace zantoro
