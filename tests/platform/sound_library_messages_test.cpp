#include "platform/sound_library_messages.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fallback_output_device.h"
#include "platform/portaudio_output_device.h"

namespace zantoro {
namespace {

int silentRender(void*, uint32_t, OutputBufferList&) noexcept {
    return 0;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The studio's start where no sound server answers: the outputs are probed in the studio's order, then
// PortAudio on its own (the sound libraries under it look for cards and a JACK server). In a child
// process, so that the libraries are initialised here for the first time, with the child's standard error
// going to a file. Nothing may reach it; what the libraries say reaches the sink.
TEST(SoundLibraryMessages, ProbingTheOutputsWritesNothingToTheTerminal) {
    char errPath[] = "/tmp/zantoro-stderr-XXXXXX";
    char sinkPath[] = "/tmp/zantoro-sink-XXXXXX";
    const int errFile = ::mkstemp(errPath);
    const int sinkFile = ::mkstemp(sinkPath);
    ASSERT_GE(errFile, 0);
    ASSERT_GE(sinkFile, 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(errFile, STDERR_FILENO);
        setSoundLibraryMessageSink([sinkFile](std::string_view line) {
            std::string text(line);
            text += '\n';
            (void)!::write(sinkFile, text.data(), text.size());
        });
        for (const AudioOutputDeviceFactory& factory :
             {FallbackOutputDevice::systemFactory(), PortAudioOutputDevice::factory()}) {
            auto device = factory();
            device->configure(AudioOutputFormat{48000, 2}, &silentRender, nullptr);
            try {
                device->start();
            } catch (const std::exception&) {
                // No device is the normal case here.
            }
            device->stop();
        }
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the probe crashed";
    const std::string terminal = readAll(errPath);
    const std::string routed = readAll(sinkPath);
    ::close(errFile);
    ::close(sinkFile);
    std::remove(errPath);
    std::remove(sinkPath);
    EXPECT_EQ(terminal, "") << "the sound libraries wrote on standard error";
    // Every routed line is one of the libraries' and carries its name.
    std::istringstream lines(routed);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("ALSA: ", 0) == 0 || line.rfind("JACK: ", 0) == 0 ||
                    line.rfind("Sound library: ", 0) == 0)
            << line;
}

}  // namespace
}  // namespace zantoro
