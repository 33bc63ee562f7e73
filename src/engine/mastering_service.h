#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <string>

#include "audio/float32_audio_clip.h"
#include "engine/encoded_delivery.h"
#include "engine/render_driver.h"
#include "model/master_metrics.h"
#include "model/mastering_options.h"
#include "model/premium_finishing_pack.h"
#include "platform/uuid.h"

namespace zantoro {

struct MasterRenderResult {
    Float32AudioClipPtr masteredClip;
    MasterMetrics metrics;
    std::string masteredFileSize;  // the master's float32 WAV image, e.g. "4.2 MB"
    std::string engineLabel;       // always "Local Mastering Engine"
    // The engine's own reading of the master (integrated LUFS, true peak dBTP) and whether the loudness
    // target was out of reach: the limiter at the ceiling could not make the master that loud, so it is as
    // loud as the ceiling allows. The studio shows this instead of claiming the target.
    double achievedLufs = 0;
    double achievedTruePeakDbtp = 0;
    bool targetOutOfReach = false;
};

inline constexpr std::string_view kLocalMasteringEngineLabel = "Local Mastering Engine";

// The mastering engine as the view model sees it.
class MasteringService {
public:
    virtual ~MasteringService() = default;
    // Starts one independent render on its own thread; the future holds the result or the render's error.
    // Progress may arrive on any thread.
    virtual std::future<MasterRenderResult> master(Float32AudioClipPtr source, MasteringOptions options,
                                                   PremiumFinishingPack pack,
                                                   MasteringProgressCallback progress) = 0;
    // The same for a render nobody is waiting for (the other master versions of a track): it should take
    // a smaller share of the CPU than a foreground render. By default it is rendered like any other.
    virtual std::future<MasterRenderResult> masterInBackground(Float32AudioClipPtr source,
                                                               MasteringOptions options,
                                                               PremiumFinishingPack pack,
                                                               MasteringProgressCallback progress) {
        return master(std::move(source), std::move(options), std::move(pack), std::move(progress));
    }
};

// How much nicer than the studio a render runs: its thread, the threads it starts and its tool runs (Linux
// keeps a nice value per thread, and threads and processes inherit the starting thread's). The render the
// user waits for (a song's master, an export's pass) runs at the studio's own priority: below it, any
// program at normal priority takes the processor from it (on a loaded machine a master took minutes
// instead of seconds). The window stays responsive by doing no rendering on its thread. Renders of other
// versions run below, but not so low that a busy machine starves them (a nice value of 15 left them a
// thirtieth of a contended core).
inline constexpr int kForegroundRenderNiceness = 0;
inline constexpr int kBackgroundRenderNiceness = 10;

class LocalMasteringService final : public MasteringService {
public:
    LocalMasteringService() = default;
    // Tests and benchmarks replace the tool lookup or collect the render's figures.
    explicit LocalMasteringService(RenderHooks hooks) : hooks_(std::move(hooks)) {}

    std::future<MasterRenderResult> master(Float32AudioClipPtr source, MasteringOptions options,
                                           PremiumFinishingPack pack,
                                           MasteringProgressCallback progress) override;
    std::future<MasterRenderResult> masterInBackground(Float32AudioClipPtr source, MasteringOptions options,
                                                       PremiumFinishingPack pack,
                                                       MasteringProgressCallback progress) override;

    // The same work on the calling thread (the thread body of master()).
    MasterRenderResult masterSynchronously(const Float32AudioClipPtr& source, const MasteringOptions& options,
                                           const PremiumFinishingPack& pack,
                                           const MasteringProgressCallback& progress) const;

    // The MP3/M4A delivery with true-peak correction (see exportEncodedDelivery).
    ExportReport exportEncodedDelivery(const Float32AudioClipPtr& clip, ExportFormat format,
                                       const MasteringOptions& options,
                                       const std::filesystem::path& destination,
                                       const PremiumFinishingPack& pack) const;

private:
    std::future<MasterRenderResult> startRender(Float32AudioClipPtr source, MasteringOptions options,
                                                PremiumFinishingPack pack, MasteringProgressCallback progress,
                                                int niceness);

    RenderHooks hooks_;
};

// Decimal file-size text: "512 bytes", "12 KB", "4.2 MB", "1.25 GB".
std::string byteCountText(uint64_t bytes);

// The seed of a master's estimated figures: a stable 64-bit FNV-1a hash of the id's text, kept non-negative.
int64_t masterMetricsSeed(const Uuid& id);

// The figures of a render: measured loudness and sample peak, the estimate's stereo image and clarity.
MasterMetrics renderedMasterMetrics(const Float32AudioClip& source, const Float32AudioClip& master,
                                    const MasteringOptions& options);

}  // namespace zantoro
