// Paint time of the waveform canvas for a 60-minute track at 1,600 × 220 points, offscreen: cold (empty
// display cache and layer images: downsampling, outlines and glows built) and warm (the playhead and the
// hover line move every frame, as while playing). Each frame also hands the canvas its inputs again, as
// the deck does on every player tick.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include <QVBoxLayout>

#include "views/look/studio_look.h"
#include "views/look/studio_palette.h"
#include "views/waveform/waveform_canvas.h"
#include "views/waveform/waveform_deck.h"
#include "views/waveform/waveform_display_cache.h"

using namespace zantoro;
using namespace zantoro::views;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<double> overview(size_t count, double scale) {
    std::vector<double> v(count);
    uint32_t noise = 12345;
    for (size_t i = 0; i < count; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / static_cast<double>(count);
        const double section = 0.55 + 0.35 * std::sin(t * 40) * std::sin(t * 7);
        v[i] = std::clamp(scale * (section + 0.2 * (noise >> 8) / 16777216.0), 0.0, 1.0);
    }
    return v;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the whole process (all threads), in ms: unlike wall time it does not grow while a busy
// machine keeps the benchmark waiting for a core.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Figures {
    double median, p99, mean;
};
Figures summarise(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    double sum = 0;
    for (double x : t) sum += x;
    return {t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 99 / 100)],
            sum / static_cast<double>(t.size())};
}

void run(const char* label, size_t valueCount, double dpr) {
    const std::vector<double> peak = overview(valueCount, 1.0);
    const std::vector<double> rms = overview(valueCount, 0.5);
    const double duration = 3600;

    WaveformCanvas canvas;
    applyStudioAppearance(&canvas, Appearance::dark);
    canvas.resize(1600, 220);
    WaveformCanvasState state;
    state.duration = duration;
    state.loopRange = PreviewLoopRange{1200, 1500};
    state.isLooping = true;
    state.returnAnchorProgress = 1200.0 / duration;
    state.activeTint = SystemColor::cyan.resolve(Appearance::dark);
    state.subduedTint = state.activeTint;
    state.subduedTint.setAlphaF(0.34);

    QImage image(QSize(1600, 220) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);

    // The backing store is cleared by the deck behind the canvas, not by the canvas: outside the timing.
    auto clear = [&] { image.fill(Qt::black); };
    auto frame = [&](int i) {
        // What the deck does on a tick: the same overview, a new playhead, a hover somewhere.
        canvas.setWaveform(peak, rms);
        state.progress = 0.3 + 0.0001 * i;
        canvas.setState(state);
        const QPointF at(50 + 200 + (i * 7) % 1300, 80);
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &move);
        QPainter painter(&image);
        canvas.paintCanvas(painter);
    };

    std::vector<double> cold, coldCpu;
    for (int i = 0; i < 15; ++i) {
        WaveformDisplayCache::clear();
        canvas.dropLayerCache();
        canvas.setWaveform({}, {});  // forget the display samples too, so they are fetched again
        clear();
        const double cpu = cpuMs();
        const auto start = Clock::now();
        frame(i);
        cold.push_back(ms(Clock::now() - start));
        coldCpu.push_back(cpuMs() - cpu);
    }
    frame(0);
    std::vector<double> warm, warmCpu;
    for (int i = 0; i < 600; ++i) {
        clear();
        const double cpu = cpuMs();
        const auto start = Clock::now();
        frame(i);
        warm.push_back(ms(Clock::now() - start));
        warmCpu.push_back(cpuMs() - cpu);
    }
    const Figures c = summarise(cold);
    const Figures w = summarise(warm);
    const Figures cc = summarise(coldCpu);
    const Figures wc = summarise(warmCpu);
    std::printf(
        "%-34s cold: median %6.2f ms (cpu %6.2f) p99 %6.2f | warm: median %5.2f ms (cpu %5.2f) p99 %5.2f\n",
        label, c.median, cc.median, c.p99, w.median, wc.median, w.p99);
}

// What a player tick costs on screen: the deck in its card over the window background gets new values and
// the region of its canvas is repainted with everything under it.
void runDeck(size_t valueCount) {
    QWidget root;
    applyStudioAppearance(&root, Appearance::dark);
    root.resize(1750, 420);
    auto* background = new StudioBackground(&root);
    background->setGeometry(root.rect());
    auto* card = new StudioCard(34, &root);
    card->setGeometry(20, 20, 1710, 380);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* deck = new WaveformDeck(card);
    layout->addWidget(deck);
    WaveformDeckState state;
    state.track = DeckTrack{3600, false, 1, "", true, 1};
    state.waveformValues = overview(valueCount, 1.0);
    state.rmsWaveformValues = overview(valueCount, 0.5);
    state.player.duration = 3600;
    state.player.loopRange = PreviewLoopRange{1200, 1500};
    state.player.isLooping = true;
    deck->setState(state);
    root.ensurePolished();
    layout->activate();
    QImage image(root.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ticks;
    for (int i = 0; i < 400; ++i) {
        const auto start = Clock::now();
        state.player.currentTime = 1000 + i * 0.05;
        state.player.playbackProgress = state.player.currentTime / 3600;
        deck->setState(state);
        const QRect region(deck->canvas()->mapTo(&root, QPoint(0, 0)), deck->canvas()->size());
        root.render(&image, region.topLeft(), QRegion(region));
        if (i > 0) ticks.push_back(ms(Clock::now() - start));  // the first builds the layer images
    }
    const Figures f = summarise(ticks);
    std::printf("%-34s per tick: median %5.2f ms  mean %5.2f ms  p99 %5.2f ms (canvas %d x %d)\n",
                "deck in its card, whole stack", f.median, f.mean, f.p99, deck->canvas()->width(),
                deck->canvas()->height());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("Waveform canvas, 60-minute track, 1600 x 220 points (goal: warm < 2 ms, cold < 30 ms)\n");
    run("2,048 overview values, 1x", 2048, 1);
    run("36,000 overview values, 1x", 36000, 1);
    run("2,048 overview values, 2x (HiDPI)", 2048, 2);
    runDeck(2048);
    return 0;
}
