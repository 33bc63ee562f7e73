/*
 * Gathers what ALSA and JACK would print on the terminal and hands it to one process-wide sink as
 * single lines. Two routes feed it: handlers installed in the libraries, and a pipe that stands in
 * for standard error while a probe scope lives, read by a thread of its own. Both end in the same
 * delivery function, where a mutex guards the sink.
 */
#include "platform/sound_library_messages.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace zantoro {

namespace {

// The libraries' hooks, looked up where PortAudio loaded them rather than linked: the studio needs neither
// library itself, and a PortAudio built without JACK simply has no JACK hook to find.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);
using JackMessageFunction = void (*)(const char*);
using JackSetMessageFunction = void (*)(JackMessageFunction);

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void(std::string_view)>& sink() {
    static auto* const held = new std::function<void(std::string_view)>;  // outlives the libraries' threads
    return *held;
}

// The sink runs with its mutex held, so calls to it never overlap, and it must not set a sink or
// deliver a message itself on the same thread. Line breaks inside a message become spaces.
void deliver(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) return;
    std::lock_guard lock(sinkMutex());
    if (sink()) sink()(text);
}

void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    // Longer messages are cut to 511 characters; vsnprintf ends the buffer with a null.
    char body[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(body, sizeof body, format != nullptr ? format : "", arguments);
    va_end(arguments);
    std::string text = "ALSA: ";
    text += body;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // A negative code is an errno value with its sign turned: -2 is looked up as 2, "No such file
    // or directory". Zero adds nothing.
    if (error != 0) {
        text += ": ";
        text += std::strerror(error < 0 ? -error : error);
    }
    if (file != nullptr && function != nullptr)
        text += " (" + std::string(file) + ":" + std::to_string(line) + ", " + function + ")";
    deliver(std::move(text));
}

void jackMessage(const char* message) {
    deliver(std::string("JACK: ") + (message != nullptr ? message : ""));
}

std::mutex& probeMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

SoundLibraryProbeScope::SoundLibraryProbeScope() {
    // Held until the destructor even when the capture fails below, so the scope must end on the
    // thread that began it, and a second one nested there would wait forever.
    probeMutex().lock();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // Text already buffered belongs to the real standard error, so it goes out before the switch.
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
        if (saved_ >= 0) ::close(saved_);
        saved_ = -1;
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::close(ends[1]);
    readEnd_ = ends[0];
    // Read as it is written, so that a chatty library never fills the pipe and waits.
    reader_ = std::thread([fd = readEnd_] {
        std::string pending;
        char chunk[1024];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(chunk, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                deliver("Sound library: " + pending.substr(0, end));
        }
        if (!pending.empty()) deliver("Sound library: " + pending);
    });
}

SoundLibraryProbeScope::~SoundLibraryProbeScope() {
    if (saved_ >= 0) {
        std::fflush(stderr);
        // The pipe's last writer goes with this: the reader sees its end.
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        // Joined before the read end closes, or the thread could read from a descriptor already
        // reused.
        reader_.join();
        ::close(readEnd_);
    }
    probeMutex().unlock();
}

void setSoundLibraryMessageSink(std::function<void(std::string_view line)> newSink) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(newSink);
}

void captureSoundLibraryMessages() {
    static std::once_flag once;
    // Hooks are looked up once, so a library loaded after the first call keeps its own output.
    std::call_once(once, [] {
        if (auto set =
                reinterpret_cast<AlsaSetErrorHandler>(::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
            set(&alsaMessage);
        if (auto set =
                reinterpret_cast<JackSetMessageFunction>(::dlsym(RTLD_DEFAULT, "jack_set_error_function")))
            set(&jackMessage);
        if (auto set =
                reinterpret_cast<JackSetMessageFunction>(::dlsym(RTLD_DEFAULT, "jack_set_info_function")))
            set(&jackMessage);
    });
}

}  // namespace zantoro
