#pragma once

#include <functional>
#include <string_view>
#include <thread>

namespace zantoro {

// The sound libraries under PortAudio (ALSA's and JACK's client libraries) print their own messages on
// the terminal: probing a machine without a sound card or server gives a hundred lines of them. Once
// installed, their messages go to the sink instead, one line each ("ALSA: …", "JACK: …"), or nowhere
// without one. Safe from any thread.
void setSoundLibraryMessageSink(std::function<void(std::string_view line)> sink);

// Some of ALSA's plugins (JACK's) print with no hook to take over: while one lives, whatever is written
// on the process's standard error goes to the sink too ("Sound library: …"), line by line. For the few
// calls that probe the devices; the standard error is the process's, so keep the scope short.
class SoundLibraryProbeScope {
public:
    SoundLibraryProbeScope();
    ~SoundLibraryProbeScope();
    SoundLibraryProbeScope(const SoundLibraryProbeScope&) = delete;
    SoundLibraryProbeScope& operator=(const SoundLibraryProbeScope&) = delete;

private:
    int saved_ = -1;
    int readEnd_ = -1;
    std::thread reader_;
};

// Takes over the libraries' message output; idempotent. Call before the libraries are first used (the
// PortAudio output does, before initialising PortAudio). A library not loaded in this process is skipped.
void captureSoundLibraryMessages();

}  // namespace zantoro
