#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QKeyEvent;
class QWidget;

namespace zantoro {

// The transport's keys on the studio window: Space plays or pauses, Left and Right skip, L toggles the
// loop, Return goes back to the start. Installed on the application so the keys act whichever control has
// focus (Space never presses a focused button), but never while text is being edited, while another
// window or dialog is active, or while `isEnabled` says no (the export overlay is up).
class KeyboardShortcutBridge final : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool()> isEnabled;
        std::function<void()> onPlayPause;
        std::function<void()> onBack;
        std::function<void()> onForward;
        std::function<void()> onLoop;
        std::function<void()> onReturnToStart;
    };

    // Listens on the application for key presses meant for `window`.
    KeyboardShortcutBridge(QWidget* window, Actions actions, QObject* parent = nullptr);
    ~KeyboardShortcutBridge() override;

    void setActions(Actions actions) { actions_ = std::move(actions); }

    // The rules for one key press, whatever window it came from: true when it is a shortcut and so
    // consumed (a held Space, L or Return is consumed without acting again; held arrows keep skipping).
    bool handle(const QKeyEvent& event);
    // Whether `handle` would consume the key (without acting).
    bool isShortcutKey(const QKeyEvent& event) const;
    // The loop key, matched by its place on the keyboard (see the .cpp).
    static bool isLoopKey(const QKeyEvent& event);

    // True for widgets that take typed text (line and text edits, spin boxes, editable combo boxes, and any
    // widget with the property "zantoroTextInput" set).
    static bool isTextInput(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isForOurWindow(QObject* watched) const;

    QPointer<QWidget> window_;
    Actions actions_;
};

}  // namespace zantoro
