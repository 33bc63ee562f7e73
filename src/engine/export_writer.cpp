/*
 * Turns a finished master into a file by one of three roads, chosen by format. exportClip refuses
 * a master without audio, then writes the clip's float WAV image directly, sends integer WAV
 * through transcodeWav, or hands the rest to exportEncodedDelivery, the only road that fills in
 * the report. exportClipAsync makes the same call on a detached thread and passes its report or
 * exception back through a future.
 */
#include "engine/export_writer.h"

#include <pthread.h>

#include <thread>

#include "audio/child_process.h"
#include "audio/ffmpeg_tools.h"
#include "engine/atomic_replace.h"
#include "engine/job_directory.h"
#include "engine/mastering_service.h"
#include "engine/render_commands.h"
#include "localization/app_support_directory.h"
#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/thread_priority.h"
#include "platform/utf8.h"

namespace zantoro {
namespace {

// The view owns nothing, so the image must outlive it. Callers build it inside the write call
// itself, where even a temporary image lasts until the write returns.
std::string_view bytesOf(const WavImage& image) {
    return {reinterpret_cast<const char*>(image->data()), image->size()};
}

void transcodeWav(const Float32AudioClipPtr& clip, ExportFormat format,
                  const std::filesystem::path& destination, const ExportHooks& hooks) {
    // Looked up before the job folder is made, so a format without arguments fails with nothing on
    // disk.
    const std::optional<std::vector<std::string>> encoderArguments = ffmpegArguments(format);
    if (!encoderArguments)
        throw Error(std::string(kExportErrorDomain), 19, std::string(kExportNeedsNoFFmpegMessage));
    const std::filesystem::path ffmpeg = hooks.locateFFmpeg ? hooks.locateFFmpeg() : locateBundledFFmpeg();

    JobDirectory job = JobDirectory::create(appSupportDirectory("EncodedDownloads"));
    const std::filesystem::path input = job.path() / "master.float32.wav";
    const std::filesystem::path output = job.path() / "download.wav";
    writeFileAtomically(input, bytesOf(clip->canonicalFloat32WavData()));

    const std::vector<std::string> arguments = wavTranscodeArguments(input, *encoderArguments, output);
    ChildProcessOptions options;
    options.environment = makeEngineProcessEnvironment(ffmpeg);
    const ChildProcessResult result = runChildProcess(ffmpeg, arguments, options);
    // A run ended by a signal counts as failed whatever its exit status says, so a half-written
    // output never reaches the replace below.
    if (result.terminationStatus != 0 || result.wasSignaled) {
        std::string detail = trimWhitespaceAndNewlines(result.standardError);
        if (detail.empty() || !isValidUtf8(detail)) detail = std::string(kExportFailedMessage);
        throw Error(std::string(kExportErrorDomain), result.terminationStatus, detail);
    }
    replaceFileAtomically(destination, output, hooks.besideTemporary);
}

// A master whose every channel holds one value throughout (silence, or the full-scale block that absurd
// settings once rendered) is no audio: exporting it would hand the user a broken file as a success.
bool holdsNoAudio(const PcmBuffer& buffer) {
    // Also guards the read of samples[0] below.
    if (buffer.frameLength() == 0) return true;
    const std::size_t stride = buffer.stride();
    // Each channel is compared with its own first sample: left at 0.5 and right at -0.5 throughout
    // is still no audio, while a single differing sample in either one ends the scan. A one-frame
    // buffer has nothing to compare and counts as no audio.
    for (uint32_t channel = 0; channel < buffer.channelCount(); ++channel) {
        const float* samples = buffer.channelData(channel);
        for (uint32_t frame = 1; frame < buffer.frameLength(); ++frame)
            if (samples[frame * stride] != samples[0]) return false;
    }
    return true;
}

}  // namespace

ExportReport exportClip(const Float32AudioClipPtr& clip, ExportFormat format,
                        const std::filesystem::path& destination, const MasteringOptions& options,
                        const PremiumFinishingPack& pack, const ExportHooks& hooks) {
    if (!clip || holdsNoAudio(clip->pcmBuffer()))
        throw Error(std::string(kExportErrorDomain), kExportNoAudioCode, std::string(kExportNoAudioMessage));
    switch (format) {
        case ExportFormat::wavFloat32:
            // Written beside the destination and renamed over it; the old file survives any failure.
            if (hooks.besideTemporary.empty())
                writeFileAtomically(destination, bytesOf(clip->canonicalFloat32WavData()));
            else
                writeFileAtomically(destination, bytesOf(clip->canonicalFloat32WavData()),
                                    hooks.besideTemporary);
            // The default report: no measurements, zero encodes, and both "meets" flags true,
            // since nothing was coded lossily.
            return {};
        case ExportFormat::wav24:
        case ExportFormat::wav16:
            transcodeWav(clip, format, destination, hooks);
            return {};
        default:
            return exportEncodedDelivery(clip, format, options, destination, pack, hooks);
    }
}

std::future<ExportReport> exportClipAsync(Float32AudioClipPtr clip, ExportFormat format,
                                          std::filesystem::path destination, MasteringOptions options,
                                          PremiumFinishingPack pack, ExportHooks hooks) {
    // The future must be taken here, before the promise moves into the closure.
    std::promise<ExportReport> promise;
    std::future<ExportReport> future = promise.get_future();
    // The closure owns all it uses because the detached thread can outlive the caller's frame; it
    // is mutable so that the promise can be set.
    auto work = [promise = std::move(promise), clip = std::move(clip), format,
                 destination = std::move(destination), options = std::move(options), pack = std::move(pack),
                 hooks = std::move(hooks)]() mutable {
        ::pthread_setname_np(::pthread_self(), "zantoro-export");
        lowerCallingThreadPriority(kForegroundRenderNiceness);
        try {
            promise.set_value(exportClip(clip, format, destination, options, pack, hooks));
        } catch (...) {
            // An exception leaving a thread's function would end the whole process, so it is
            // stored for the caller's get().
            promise.set_exception(std::current_exception());
        }
    };
    // The user waits for the export: its thread and its encoders start at the studio's priority even when
    // a lowered thread asks (they would inherit its nice value for good).
    startAtStudioPriority([&work] { std::thread(std::move(work)).detach(); });
    // Unlike one from std::async, this future does not wait in its destructor: dropping it leaves
    // the export running.
    return future;
}

}  // namespace zantoro
