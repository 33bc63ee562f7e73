/*
 * Turns the shell's transport, export and error requests into calls on the studio's view model,
 * and keeps no playback state of its own.
 */
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/studio_shell_model.h"

namespace zantoro {

class MasteringStudioViewModel;

// The shell's operations on the studio's view model.
class ViewModelShellModel final : public StudioShellModel {
public:
    using TextLookup = std::function<std::string(std::string_view key)>;
    ViewModelShellModel(MasteringStudioViewModel& viewModel, TextLookup text)
        : viewModel_(viewModel), text_(std::move(text)) {}

    void togglePlayback() override;
    // Moves relative to the current position, clamped to the track: at 5 seconds, -10 lands on 0.
    void skipPlayback(double seconds) override;
    void toggleLoop() override;
    void seekPlayback(double seconds) override;
    bool isExportPresented() const override;
    bool isExportWorking() const override;
    std::optional<UserFacingError> presentedError() const override;
    void clearPresentedError() override;
    void flushPendingChanges() override;
    void stopPlayback() override;

private:
    // Held by reference, so the view model must outlive this object.
    MasteringStudioViewModel& viewModel_;
    TextLookup text_;
};

}  // namespace zantoro
