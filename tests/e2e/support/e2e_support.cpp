#include "e2e/support/e2e_support.h"

#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <fstream>
#include <random>

#include "audio/float32_audio_clip.h"
#include "audio/pcm_buffer.h"

namespace zantoro::e2e {

namespace fs = std::filesystem;

QApplication& application() {
    static int argc = 1;
    static char name[] = "zantoro_e2e_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        // Each scenario quits its studio itself; closing the window must not end the test's event loop.
        QApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *app;
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

ResourceBundle testBundle() {
    return ResourceBundle(fs::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin", ZANTORO_TEST_RESOURCES);
}

void writeSong(const fs::path& file, double seconds, double frequency) {
    const double rate = 44100;
    const auto frames = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    std::mt19937 random(static_cast<unsigned>(frequency));
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const float tone =
            static_cast<float>(0.3 * std::sin(2 * M_PI * frequency * t) * (0.6 + 0.4 * std::sin(t * 3)));
        channels[0][i] = tone + noise(random);
        channels[1][i] = 0.8f * tone + noise(random);
    }
    WavImage bytes = Float32AudioClip::float32WavData(*PcmBuffer::fromChannels(rate, channels));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pidText = entry.path().filename().string();
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces and parentheses, so read from the last ')'.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (state == 'Z') continue;
        if (ppid == parent && comm == name) found.push_back(static_cast<pid_t>(std::stol(pidText)));
    }
    return found;
}

bool isEmptyFolder(const fs::path& folder) {
    std::error_code error;
    return !fs::exists(folder, error) || fs::is_empty(folder, error);
}

std::vector<fs::path> decodeFoldersIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind("ZantoroDecode-", 0) == 0) found.push_back(entry.path());
    return found;
}

}  // namespace zantoro::e2e
