// Costs of the inspector and the library column on the main thread: one update of every control from new
// values, one player tick (peak pills), a full paint, a slider drag event, and a library of many tracks.
// Offscreen; prints medians in microseconds. Usage: bench_views_inspector [library tracks]
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "localization/app_localization.h"
#include "platform/resource_bundle.h"
#include "runtime/scheduler.h"
#include "views/inspector/inspector_view.h"
#include "views/inspector/studio_slider.h"
#include "views/sidebar/library_sidebar.h"

using namespace zantoro;
using namespace zantoro::views;

namespace {

// Times each call of body on its own and returns the element at index runs / 2 of the sorted
// times, which for an even count is the upper of the two middle ones: 200 runs give index 100, the
// 101st smallest. runs must be at least 1, as an empty list has no element to return. body
// receives the run's index so that it can vary its input.
double medianMicros(int runs, const std::function<void(int)>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body(i);
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// sendEvent delivers synchronously, so the widget's handler has finished on return and its cost
// falls inside a surrounding measurement. A move names no button as its cause; the buttons held at
// that moment travel separately in buttons.
void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, w->mapToGlobal(pos),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to precede the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ResourceBundle::setMainForTesting(ResourceBundle(".", ZANTORO_TEST_RESOURCES));
    AppLocalization::shared().setLanguage("en", false);
    // atoi yields 0 for text that is not a number, and the lower bound of 1 keeps library[0] and
    // the modulo further down valid.
    const int tracks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

    VirtualClock clock;
    ManualScheduler scheduler(clock);
    InspectorView inspector(clock, scheduler);
    InspectorValues values;
    values.canEditMasteringSettings = true;
    values.versions.isEnabled = true;
    for (DynamicsStyle s : allDynamicsStyles)
        values.versions.buttonStates[s] = {MasterVersionAvailability::ready, 1};
    int writes = 0;
    InspectorActions actions;
    // Stores what the slider reports in values, so the setValues call in the drag loop hands the
    // inspector its own last write back.
    actions.setMasteringOption = [&](double MasteringOptions::*field, double v) {
        ++writes;
        values.options.*field = v;
    };
    inspector.setActions(actions);
    inspector.setValues(values);
    inspector.resize(360, 1000);
    inspector.show();
    QApplication::processEvents();
    QImage canvas(inspector.size(), QImage::Format_ARGB32_Premultiplied);

    // Loudness differs from one run to the next, so no call repeats the values before it: run 13
    // sets loudness -13.7, warmth 0.30 and the flag to true.
    const double update = medianMicros(200, [&](int i) {
        values.options.loudness = -14 + (i % 10) * 0.1;
        values.options.warmth = (i % 7) * 0.05;
        values.controlsDifferFromRenderedMaster = i % 2;
        inspector.setValues(values);
    });
    const double tick =
        medianMicros(400, [&](int i) { inspector.setPeakReadings(0.1 * (i % 30), 0.2 * (i % 25)); });
    const double paint = medianMicros(60, [&](int) { inspector.render(&canvas); });

    StudioSlider* loudness = inspector.slider(&MasteringOptions::loudness);
    QWidget* track = loudness->trackArea();
    sendMouse(track, QEvent::MouseButtonPress, QPointF(1, 10), Qt::LeftButton);
    QImage trackCanvas(track->size(), QImage::Format_ARGB32_Premultiplied);
    // Virtual time moves 4 ms per event, 1.6 s over the loop, and work that has come due runs
    // before the move is sent. The position sweeps x from 1 to 280 and then jumps back to 1.
    const double drag = medianMicros(400, [&](int i) {
        clock.advance(std::chrono::milliseconds(4));
        scheduler.runDue();
        sendMouse(track, QEvent::MouseMove, QPointF(1 + (i % 280), 10), Qt::LeftButton);
        inspector.setValues(values);  // the owner's echo
        track->render(&trackCanvas);
    });
    // The left button is no longer held once released, hence the empty button set. This ends the
    // drag outside the measurement.
    sendMouse(track, QEvent::MouseButtonRelease, QPointF(100, 10), Qt::NoButton);

    std::vector<MasterTrack> library;
    for (int i = 0; i < tracks; ++i) {
        MasterTrack t;
        t.id = Uuid::random();
        t.name = "Track " + std::to_string(i);
        t.duration = 180 + i;
        t.waveformSeed = i;
        std::vector<double> levels(2048);
        for (int j = 0; j < 2048; ++j)
            levels[static_cast<size_t>(j)] = 0.5 + 0.4 * std::sin(j * 0.01 * (i + 1));
        t.waveformValues = levels;
        library.push_back(std::move(t));
    }
    LibrarySidebar sidebar;
    sidebar.resize(300, 900);
    sidebar.show();
    // A single sample, because only the first call fills an empty sidebar. Processing events
    // inside the span counts the work that was queued rather than done at once.
    const auto firstStart = std::chrono::steady_clock::now();
    sidebar.setLibrary(library, library[0].id, "en");
    QApplication::processEvents();
    const double firstFill =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - firstStart).count();
    // Same tracks, another selection each run, wrapping when there are fewer than 50: with 3
    // tracks, run 4 selects index 1. Events queued by the call are not processed within the span.
    const double reselect = medianMicros(
        50, [&](int i) { sidebar.setLibrary(library, library[size_t(i) % library.size()].id, "en"); });
    QImage sideCanvas(sidebar.size(), QImage::Format_ARGB32_Premultiplied);
    const double sidePaint = medianMicros(30, [&](int) { sidebar.render(&sideCanvas); });

    std::printf("inspector update of every control   %8.1f us (median)\n", update);
    std::printf("inspector player tick (peak pills)  %8.1f us\n", tick);
    std::printf("inspector full paint 360x1000       %8.1f us\n", paint);
    std::printf("slider drag event + echo + repaint  %8.1f us (%d model writes in %d events of 4 ms)\n", drag,
                writes, 400);
    std::printf("library of %d tracks: first fill   %8.1f us, reselect %8.1f us, paint %8.1f us\n", tracks,
                firstFill, reselect, sidePaint);
    return 0;
}
