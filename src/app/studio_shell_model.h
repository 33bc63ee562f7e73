#pragma once

#include <optional>

#include "model/notice_records.h"

namespace zantoro {

// What the application shell asks of the studio's view model: the transport operations its keys call,
// the state that gates them, the error alert, and the steps of quitting. The view model's adapter
// implements it; tests use a mock.
class StudioShellModel {
public:
    virtual ~StudioShellModel() = default;

    // Transport, shared with the transport bar.
    virtual void togglePlayback() = 0;
    virtual void skipPlayback(double seconds) = 0;
    virtual void toggleLoop() = 0;
    virtual void seekPlayback(double seconds) = 0;

    // While the export overlay shows, no shortcut acts.
    virtual bool isExportPresented() const = 0;
    // An export is being mastered or written: quitting now would lose it.
    virtual bool isExportWorking() const = 0;

    // The error the alert shows, and clearing it once the user dismissed it.
    virtual std::optional<UserFacingError> presentedError() const = 0;
    virtual void clearPresentedError() = 0;

    // Quitting: write what waits in debounces now, and stop the player.
    virtual void flushPendingChanges() = 0;
    virtual void stopPlayback() = 0;
};

// The model of a window without a view model: every operation does nothing.
class InertShellModel final : public StudioShellModel {
public:
    void togglePlayback() override {}
    void skipPlayback(double) override {}
    void toggleLoop() override {}
    void seekPlayback(double) override {}
    bool isExportPresented() const override { return false; }
    bool isExportWorking() const override { return false; }
    std::optional<UserFacingError> presentedError() const override { return std::nullopt; }
    void clearPresentedError() override {}
    void flushPendingChanges() override {}
    void stopPlayback() override {}
};

}  // namespace zantoro
