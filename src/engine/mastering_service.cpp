/*
 * Runs mastering renders off the caller's thread and packs what they give into a
 * MasterRenderResult. The two asynchronous entry points differ only in the nice value they hand to
 * startRender, whose detached thread calls masterSynchronously on its own copy of the service and
 * settles the future with the result or the exception. Loudness and peaks reach the result by two
 * routes: the metrics are read from the clips, the achieved figures from the diagnostics passed to
 * the render.
 */
#include "engine/mastering_service.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "model/estimated_master_metrics.h"
#include "platform/number_format.h"
#include "platform/thread_priority.h"

namespace zantoro {

// The unit is chosen from the byte count before any rounding, in steps of 1000. Kilobytes go
// through std::round first, so a half goes up whatever the formatter does with it: 2,500 bytes is
// 2.5 and gives "3 KB".
std::string byteCountText(uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return formatInteger(static_cast<int64_t>(bytes)) + " bytes";
    const double value = static_cast<double>(bytes);
    if (bytes < 1000 * 1000) return formatFixed(std::round(value / 1e3), 0) + " KB";
    if (bytes < 1000ull * 1000 * 1000) return formatFixed(value / 1e6, 1) + " MB";
    if (bytes < 1000ull * 1000 * 1000 * 1000) return formatFixed(value / 1e9, 2) + " GB";
    return formatFixed(value / 1e12, 2) + " TB";
}

// Each byte is taken unsigned and xored in before the multiplication, which wraps modulo 2^64. The
// mask clears the top bit, so the cast cannot give a negative seed.
int64_t masterMetricsSeed(const Uuid& id) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : id.text()) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return static_cast<int64_t>(hash & 0x7fffffffffffffffull);
}

MasterMetrics renderedMasterMetrics(const Float32AudioClip& source, const Float32AudioClip& master,
                                    const MasteringOptions& options) {
    // The whole estimate is the starting point, so fields not overwritten below keep their
    // estimated values.
    const MasterMetrics estimate = estimatedMasterMetrics(options, masterMetricsSeed(master.id()));
    MasterMetrics metrics = estimate;
    metrics.originalLufs = source.integratedLufs();
    metrics.masteredLufs = master.integratedLufs();
    // This field takes the clip's sample peak; the engine's true-peak reading travels apart from
    // it, in achievedTruePeakDbtp.
    metrics.truePeak = master.samplePeakDbFS();
    // Peak minus loudness, with a floor of 1: a peak of -1 over a loudness of -14 gives 13, while
    // -9.5 over -10 gives 0.5 and is raised to 1.
    const double range = master.samplePeakDbFS() - master.integratedLufs();
    metrics.dynamicRange = range > 1 ? range : 1;  // NaN compares false and gives 1
    return metrics;
}

MasterRenderResult LocalMasteringService::masterSynchronously(
    const Float32AudioClipPtr& source, const MasteringOptions& options, const PremiumFinishingPack& pack,
    const MasteringProgressCallback& progress) const {
    RenderDiagnostics diagnostics;
    RenderHooks hooks = hooks_;
    // Works on a copy of the hooks, so the service itself never points at this stack object. A
    // collector supplied by the caller is kept, and the achieved figures below are then read from
    // it.
    if (!hooks.diagnostics) hooks.diagnostics = &diagnostics;
    Float32AudioClipPtr master = renderMaster(source, options, pack, progress, hooks);
    if (progress) {
        progress(4, "Measuring mastered result", 0.98);
        progress(5, "Float32 master ready", 1.0);
    }
    const WavImage image = master->canonicalFloat32WavData();
    MasterRenderResult result;
    result.metrics = renderedMasterMetrics(*source, *master, options);
    result.masteredFileSize = byteCountText(image->size());
    result.engineLabel = std::string(kLocalMasteringEngineLabel);
    // The clip is given away here, so the WAV image and the metrics, which dereference it, have to
    // be made before this line.
    result.masteredClip = std::move(master);
    result.achievedLufs = hooks.diagnostics->finalIntegratedLufs;
    result.achievedTruePeakDbtp = hooks.diagnostics->finalTruePeakDbtp;
    result.targetOutOfReach = hooks.diagnostics->targetOutOfReach;
    return result;
}

ExportReport LocalMasteringService::exportEncodedDelivery(const Float32AudioClipPtr& clip,
                                                          ExportFormat format,
                                                          const MasteringOptions& options,
                                                          const std::filesystem::path& destination,
                                                          const PremiumFinishingPack& pack) const {
    ExportHooks hooks;
    hooks.locateFFmpeg = hooks_.locateFFmpeg;
    // The qualification is needed: inside the class the plain name finds this member and hides the
    // free function.
    return zantoro::exportEncodedDelivery(clip, format, options, destination, pack, hooks);
}

std::future<MasterRenderResult> LocalMasteringService::master(Float32AudioClipPtr source,
                                                              MasteringOptions options,
                                                              PremiumFinishingPack pack,
                                                              MasteringProgressCallback progress) {
    return startRender(std::move(source), std::move(options), std::move(pack), std::move(progress),
                       kForegroundRenderNiceness);
}

std::future<MasterRenderResult> LocalMasteringService::masterInBackground(
    Float32AudioClipPtr source, MasteringOptions options, PremiumFinishingPack pack,
    MasteringProgressCallback progress) {
    return startRender(std::move(source), std::move(options), std::move(pack), std::move(progress),
                       kBackgroundRenderNiceness);
}

std::future<MasterRenderResult> LocalMasteringService::startRender(Float32AudioClipPtr source,
                                                                   MasteringOptions options,
                                                                   PremiumFinishingPack pack,
                                                                   MasteringProgressCallback progress,
                                                                   int niceness) {
    // Called on the caller's thread, before the render thread exists; the later steps are reported
    // from the render.
    if (progress) progress(1, "Queued for local mastering", 0.04);
    std::promise<MasterRenderResult> promise;
    // Taken before the promise is moved into the lambda, since the moved-from promise has no
    // shared state left to give a future for.
    std::future<MasterRenderResult> future = promise.get_future();
    // Detached: the render runs to its end whatever happens to the caller; the future is the only handle.
    // Started at the studio's priority whoever asks (a lowered caller's thread would pass its nice value
    // on for good), then lowered to the render's own.
    auto render = [self = *this, promise = std::move(promise), source = std::move(source),
                   options = std::move(options), pack = std::move(pack), progress = std::move(progress),
                   niceness]() mutable {
        // The render's own thread: its helper threads and tool runs inherit the nice value.
        ::pthread_setname_np(::pthread_self(), "zantoro-render");
        lowerCallingThreadPriority(niceness);
        try {
            promise.set_value(self.masterSynchronously(source, options, pack, progress));
        } catch (...) {
            // An exception leaving the thread's function would end the process; stored here, it is
            // rethrown to whoever calls get() on the future.
            promise.set_exception(std::current_exception());
        }
    };
    // The lambda holds a promise and so can only be moved into the thread. The starter refers to
    // the local by reference and must therefore run before this function returns.
    startAtStudioPriority([&render] { std::thread(std::move(render)).detach(); });
    return future;
}

}  // namespace zantoro
