/*
 * Plays rendered audio through a PulseAudio server, using the library's threaded mainloop.
 * Starting first probes the server on the calling thread, then connects a context and a stream,
 * waiting under the mainloop lock for state callbacks to signal progress. From then on the
 * server's requests arrive in onWrite on the mainloop's thread, which renders into per-channel
 * scratch buffers, interleaves them into the server's memory and updates the latency estimate. A
 * lost connection only sets broken_; the objects stay until closeStream, which joins that thread
 * before the shared fields are changed or destroyed.
 */
#include "platform/pulse_output_device.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/error.h"
#include "platform/realtime_scheduling.h"

namespace zantoro {

namespace {

constexpr uint32_t kMaximumChannels = PA_CHANNELS_MAX;
// The render is asked for blocks of this many frames at most, as through PortAudio.
constexpr uint32_t kBlockFrames = 1024;
// How long a server that answered may take to open the connection and the stream.
constexpr double kOpenLimitSeconds = 5;
// PulseAudio reads a buffer attribute with all bits set as a request for the server's own choice.
constexpr uint32_t kServerDefault = std::numeric_limits<uint32_t>::max();

// Bytes of one interleaved float32 frame. Counting at least one channel keeps the result usable as
// a divisor.
uint32_t frameBytes(const AudioOutputFormat& format) {
    return 4 * std::max<uint32_t>(1, format.channelCount);
}

// Waits on the locked threaded mainloop until `done` holds or `limitSeconds` pass; false on the limit.
template <typename Done>
bool waitLocked(pa_threaded_mainloop* mainloop, pa_context* context, double limitSeconds, Done done) {
    // Lives on the caller's stack. The callback runs on the mainloop's thread with the lock held,
    // so expired needs no atomic.
    struct Timer {
        pa_threaded_mainloop* mainloop;
        bool expired = false;
    } timer{mainloop};
    pa_time_event* event = pa_context_rttime_new(
        context, pa_rtclock_now() + static_cast<pa_usec_t>(limitSeconds * 1e6),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* t = static_cast<Timer*>(data);
            t->expired = true;
            // Wakes the wait below, which gives up the lock while it sleeps and holds it again
            // when it returns.
            pa_threaded_mainloop_signal(t->mainloop, 0);
        },
        &timer);
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(mainloop);
    // Freed before returning and still under the lock, as the event points at the timer on this
    // stack frame.
    if (event != nullptr) pa_threaded_mainloop_get_api(mainloop)->time_free(event);
    // Asked once more, so a condition met just as the time ran out still counts as success.
    return done();
}

}  // namespace

// Sizes are worked out in whole frames and turned into bytes at the end. For 48000 Hz stereo at
// 0.08 s the target is 3840 frames, or 30720 bytes; a request size of 1024 frames is cut to a
// quarter of the target, 960 frames or 7680 bytes.
PulseBufferMetrics pulseBufferMetrics(const AudioOutputFormat& format, double latency,
                                      uint32_t requestFrames) {
    const uint32_t bytes = frameBytes(format);
    const double rate = std::clamp(format.sampleRate, 1.0, 768000.0);
    // A latency that is not finite falls back to the default; others are held between 1 ms and 2
    // s.
    const double seconds = std::isfinite(latency) ? std::clamp(latency, 0.001, 2.0) : kPulseTargetLatency;
    const auto target = std::max<uint32_t>(2, static_cast<uint32_t>(std::lround(seconds * rate)));
    // Asked for more at least four times per buffer, so a late answer still finds most of it queued.
    const uint32_t request = std::clamp<uint32_t>(requestFrames, 1, std::max<uint32_t>(1, target / 4));
    PulseBufferMetrics metrics;
    metrics.maximumLength = kServerDefault;
    metrics.targetLength = target * bytes;
    // Prebuffering the full target means playback begins only once the whole buffer has been
    // filled.
    metrics.prebuffer = target * bytes;
    metrics.minimumRequest = request * bytes;
    return metrics;
}

// Inverse of the target length calculation: 30720 bytes of 48000 Hz stereo are 3840 frames, or
// 0.08 s.
double pulseBufferSeconds(const AudioOutputFormat& format, uint32_t targetLength) {
    // Written as a negation so that a NaN rate also ends here instead of reaching the division.
    if (!(format.sampleRate > 0)) return 0;
    return static_cast<double>(targetLength / frameBytes(format)) / format.sampleRate;
}

PulseAudioOutputDevice::PulseAudioOutputDevice(Options options) : options_(std::move(options)) {}

// The callbacks hold a pointer to this object, so the mainloop's thread must be gone before the
// members are.
PulseAudioOutputDevice::~PulseAudioOutputDevice() {
    closeStream();
}

// Connects with a private mainloop driven by hand on the calling thread, so nothing of the device
// is touched. The limit covers the whole attempt, not a single step, and autospawn is off so that
// asking does not launch a server.
bool PulseAudioOutputDevice::serverAnswers(const std::string& server, double limitSeconds) {
    pa_mainloop* mainloop = pa_mainloop_new();
    if (mainloop == nullptr) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(mainloop), "Zantoro");
    bool answered = false;
    if (context != nullptr && pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                                                 PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::duration<double>(limitSeconds);
        for (;;) {
            // State is looked at before the clock, so a connection that became ready in the last
            // poll still counts.
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                answered = true;
                break;
            }
            // A refused or ended connection leaves at once instead of using up the limit.
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            // The poll timeout is in microseconds. Capping it at one second keeps the value within
            // an int however long the limit is; the loop simply comes round again.
            if (pa_mainloop_prepare(mainloop, static_cast<int>(std::min<int64_t>(left.count(), 1000000))) <
                    0 ||
                pa_mainloop_poll(mainloop) < 0 || pa_mainloop_dispatch(mainloop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) pa_context_unref(context);
    pa_mainloop_free(mainloop);
    return answered;
}

void PulseAudioOutputDevice::configure(const AudioOutputFormat& format, AudioRenderCallback render,
                                       void* context) {
    // Closed before the fields change, because onWrite reads the render function and its context
    // on the mainloop's thread without a lock. The device stays stopped until start() is called.
    closeStream();
    format_ = format;
    render_ = render;
    context_ = context;
}

void PulseAudioOutputDevice::start() {
    if (isRunning()) return;
    // A stream that broke (the server went away) is closed and opened afresh.
    closeStream();
    if (!format_ || !render_) {
        throw audioOutputError(AudioOutputErrorCode::notConfigured);
    }
    const AudioOutputFormat format = *format_;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    // Rate 0 marks a rate that is out of range or NaN; pa_sample_spec_valid then refuses it.
    // Fractional rates are rounded, so 44100.4 opens at 44100.
    spec.rate = format.sampleRate >= 1 && format.sampleRate <= PA_RATE_MAX
                    ? static_cast<uint32_t>(std::lround(format.sampleRate))
                    : 0;
    // Limited before narrowing to eight bits, where 258 channels would wrap round to 2. One above
    // the maximum is enough to remain invalid.
    spec.channels = static_cast<uint8_t>(std::min(format.channelCount, kMaximumChannels + 1));
    if (format.channelCount == 0 || format.channelCount > kMaximumChannels || !pa_sample_spec_valid(&spec)) {
        throw audioOutputError(AudioOutputErrorCode::invalidFormat);
    }
    // Ask first, without starting the library's thread: most machines without a server end here.
    if (!serverAnswers(options_.server, 2)) throw audioOutputError(AudioOutputErrorCode::noDevice);
    // The mainloop's thread renders: it asks for realtime scheduling on its first block.
    enableRealtimeAudioThreads();

    // Allocated before the mainloop's thread exists, so onWrite finds its buffers ready and does
    // not allocate them while rendering.
    scratch_.assign(format.channelCount, std::vector<float>(kBlockFrames));
    buffers_.assign(format.channelCount, OutputBuffer{});
    // Cleared only now that the old callbacks are gone; a failure during the new connection sets
    // it again.
    broken_ = false;
    latency_ = 0;

    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) throw audioOutputError(AudioOutputErrorCode::noDevice);
    connection_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Zantoro");
    // From here on a failure goes through closeStream, which copes with a connection or stream
    // that was never made.
    if (connection_ == nullptr) {
        closeStream();
        throw audioOutputError(AudioOutputErrorCode::noDevice);
    }
    pa_context_set_state_callback(connection_, &PulseAudioOutputDevice::onContextState, this);
    if (pa_context_connect(connection_, options_.server.empty() ? nullptr : options_.server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        closeStream();
        throw audioOutputError(AudioOutputErrorCode::noDevice);
    }
    // Taken before the thread starts, so callbacks can run only while waitLocked sleeps. The calls
    // on the connection and stream below rely on this lock.
    pa_threaded_mainloop_lock(mainloop_);
    bool opened = pa_threaded_mainloop_start(mainloop_) >= 0 &&
                  waitLocked(mainloop_, connection_, kOpenLimitSeconds,
                             [&] {
                                 // The wait ends on failure as well as on readiness, so the state
                                 // is compared with READY once more afterwards.
                                 return !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_)) ||
                                        pa_context_get_state(connection_) == PA_CONTEXT_READY;
                             }) &&
                  pa_context_get_state(connection_) == PA_CONTEXT_READY;
    if (opened) {
        pa_channel_map map;
        // Channel counts without a standard layout get auxiliary positions instead of failing.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(connection_, "Preview", &spec, &map);
        opened = stream_ != nullptr;
    }
    if (opened) {
        // Set before connecting, so that neither the first state change nor the first request for
        // data is missed.
        pa_stream_set_state_callback(stream_, &PulseAudioOutputDevice::onStreamState, this);
        pa_stream_set_write_callback(stream_, &PulseAudioOutputDevice::onWrite, this);
        pa_stream_set_underflow_callback(stream_, &PulseAudioOutputDevice::onUnderflow, this);
        const PulseBufferMetrics metrics = pulseBufferMetrics(format, options_.latency, kBlockFrames);
        pa_buffer_attr attributes{};
        attributes.maxlength = metrics.maximumLength;
        attributes.tlength = metrics.targetLength;
        attributes.prebuf = metrics.prebuffer;
        attributes.minreq = metrics.minimumRequest;
        attributes.fragsize = kServerDefault;
        // The latency asked for is the whole way to the speaker: the server sizes its own buffer to fit.
        // The server keeps the timing current, so the latency can be measured as the stream plays.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        opened = pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) >= 0 &&
                 waitLocked(mainloop_, connection_, kOpenLimitSeconds,
                            [&] {
                                const pa_stream_state_t state = pa_stream_get_state(stream_);
                                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                            }) &&
                 pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
    // Until the first measurement: what the server aims at, the whole way to the speaker.
    if (opened && latency_.load() == 0)
        latency_ = pulseBufferSeconds(
            format, pulseBufferMetrics(format, options_.latency, kBlockFrames).targetLength);
    // Released before any cleanup: closeStream stops the mainloop, which must not happen with the
    // lock held.
    pa_threaded_mainloop_unlock(mainloop_);
    if (!opened) {
        closeStream();
        throw audioOutputError(AudioOutputErrorCode::noDevice);
    }
}

// Also serves half-opened devices and repeated calls; without a mainloop there is nothing to do.
// It must not be called from the render function, since that runs on the very thread being joined.
void PulseAudioOutputDevice::closeStream() noexcept {
    if (mainloop_ == nullptr) return;
    pa_threaded_mainloop_lock(mainloop_);
    if (stream_ != nullptr) {
        // Callbacks are removed first, so that disconnecting does not report a deliberate close as
        // a broken stream.
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        // Disconnected without draining: the player wants silence now.
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    // The stream goes before the connection it was created on.
    if (connection_ != nullptr) {
        pa_context_set_state_callback(connection_, nullptr, nullptr);
        pa_context_disconnect(connection_);
        pa_context_unref(connection_);
        connection_ = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    // Joins the mainloop's thread: no callback runs after this.
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    latency_ = 0;
}

void PulseAudioOutputDevice::stop() noexcept {
    closeStream();
}

void PulseAudioOutputDevice::reset() noexcept {
    closeStream();
    format_.reset();
    render_ = nullptr;
    context_ = nullptr;
}

bool PulseAudioOutputDevice::isRunning() const noexcept {
    // broken_ is atomic because the mainloop's thread sets it; a broken stream therefore reads as
    // stopped while its objects still exist, and start() can replace it.
    return stream_ != nullptr && !broken_.load();
}

double PulseAudioOutputDevice::outputLatency() const noexcept {
    return isRunning() ? latency_.load() : 0;
}

void PulseAudioOutputDevice::onContextState(pa_context* context, void* data) {
    auto* self = static_cast<PulseAudioOutputDevice*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->broken_ = true;
    // Signalled on each change, good or bad, because start() may be asleep in waitLocked and has
    // to test its condition again.
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

void PulseAudioOutputDevice::onStreamState(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseAudioOutputDevice*>(data);
    // The flag is set before the signal, so a woken start() already sees it.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->broken_ = true;
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

void PulseAudioOutputDevice::onUnderflow(pa_stream*, void* data) {
    // A plain tally that orders no other data, so relaxed is enough.
    static_cast<PulseAudioOutputDevice*>(data)->underflows_.fetch_add(1, std::memory_order_relaxed);
}

// Answers one request in blocks. With stereo, 30720 bytes are 3840 frames, rendered as 1024, 1024,
// 1024 and 768 when the server grants memory that large. A remainder smaller than one frame is
// left unwritten.
void PulseAudioOutputDevice::onWrite(pa_stream* stream, size_t bytes, void* data) {
    auto* self = static_cast<PulseAudioOutputDevice*>(data);
    AudioOutputDevice::prepareRenderThread();
    const uint32_t channels = static_cast<uint32_t>(self->scratch_.size());
    const size_t perFrame = 4 * static_cast<size_t>(channels);
    while (bytes >= perFrame) {
        void* memory = nullptr;
        // In: the room wanted. Out: the room granted, which may be smaller, hence the three-way
        // minimum below.
        size_t size = bytes;
        // The server's own memory: nothing is copied or allocated on the way.
        if (pa_stream_begin_write(stream, &memory, &size) < 0 || memory == nullptr) break;
        if (size < perFrame) {
            // Memory that was begun has to be either written or cancelled.
            pa_stream_cancel_write(stream);
            break;
        }
        const auto frames =
            static_cast<uint32_t>(std::min<size_t>({size / perFrame, bytes / perFrame, kBlockFrames}));
        for (uint32_t c = 0; c < channels; ++c) {
            self->buffers_[c].data = self->scratch_[c].data();
            self->buffers_[c].channelCount = 1;
            // Set anew for each block, since the last one is often shorter than the scratch
            // buffer.
            self->buffers_[c].byteSize = frames * 4;
        }
        OutputBufferList list{channels, self->buffers_.data()};
        self->render_(self->context_, frames, list);
        // Interleaves the planar channels: in stereo, frame 3 of channel 1 lands at index 7.
        auto* out = static_cast<float*>(memory);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < channels; ++c) out[f * channels + c] = self->scratch_[c][f];
        // Must be given the pointer from begin_write. A relative seek of 0 appends the block
        // directly after the previous one.
        if (pa_stream_write(stream, memory, frames * perFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        bytes -= frames * perFrame;
    }
    // How long what was just written takes to be heard: the queue in both buffers plus the sink's own.
    // Averaged, so the picture does not jitter with the fill level.
    pa_usec_t heard = 0;
    int negative = 0;
    // Fails until timing data has arrived from the server; the earlier estimate then stays.
    if (pa_stream_get_latency(stream, &heard, &negative) == 0 && negative == 0) {
        const double measured = static_cast<double>(heard) / 1e6;
        const double shown = self->latency_.load(std::memory_order_relaxed);
        // Each measurement moves the value by a twentieth of the difference: 0.080 shown and 0.100
        // measured give 0.081. With nothing shown yet the measurement is taken whole.
        self->latency_.store(shown > 0 ? shown + (measured - shown) * 0.05 : measured,
                             std::memory_order_relaxed);
    }
}

}  // namespace zantoro
