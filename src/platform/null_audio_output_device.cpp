/*
 * Drives the configured render callback without a sound card, either from its own thread or, in
 * manual mode, from whoever calls pump(). start() checks the format and sizes the buffers, both
 * modes render through renderBlock(), and stop() joins the thread. mutex_ guards the
 * configuration, the start error and the captured samples, while the run flags are atomic.
 * configure() and reset() join the render thread before they change anything, so renderBlock() can
 * read the callback without the lock.
 */
#include "platform/null_audio_output_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace zantoro {

NullAudioOutputDevice::NullAudioOutputDevice(Options options) : options_(std::move(options)) {
    // A block of zero frames would keep the render loops from advancing.
    if (options_.blockSize == 0) options_.blockSize = 512;
}

NullAudioOutputDevice::~NullAudioOutputDevice() {
    stop();
}

void NullAudioOutputDevice::configure(const AudioOutputFormat& format, AudioRenderCallback render,
                                      void* context) {
    // Stopped before the lock is taken: a capturing render thread needs mutex_ to finish its
    // block, so joining it with the lock held would deadlock.
    stop();
    std::lock_guard lock(mutex_);
    format_ = format;
    render_ = render;
    context_ = context;
    configureCount_.fetch_add(1);
}

void NullAudioOutputDevice::setStartError(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    startError_ = std::move(error);
}

std::optional<AudioOutputFormat> NullAudioOutputDevice::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

std::vector<std::vector<float>> NullAudioOutputDevice::captured() const {
    std::lock_guard lock(mutex_);
    return captured_;
}

void NullAudioOutputDevice::clearCaptured() {
    std::lock_guard lock(mutex_);
    // The channel vectors stay and only their samples go, because renderBlock() indexes captured_
    // by channel.
    for (auto& c : captured_) c.clear();
}

void NullAudioOutputDevice::loseOutput() {
    // The render thread ends by itself; it is joined by the next start() or stop().
    stopRequested_.store(true);
    running_.store(false);
}

void NullAudioOutputDevice::start() {
    if (running_.load()) return;
    // Assigning a new thread to thread_ while the old one is still joinable would terminate the
    // program.
    if (thread_.joinable()) thread_.join();  // a thread of an output that was lost
    {
        std::lock_guard lock(mutex_);
        if (startError_) throw *startError_;
        if (!format_ || !render_) {
            throw audioOutputError(AudioOutputErrorCode::notConfigured);
        }
        // Written as a negated comparison so that a NaN sample rate is refused too.
        if (!(format_->sampleRate > 0.0) || format_->channelCount == 0 || format_->channelCount > 64) {
            throw audioOutputError(AudioOutputErrorCode::invalidFormat);
        }
        // Buffers are sized here, never on the audio thread.
        channels_.assign(format_->channelCount, std::vector<float>(options_.blockSize, 0.0f));
        buffers_.assign(format_->channelCount, OutputBuffer{});
        // Samples from an earlier run are kept, so a restart appends to them until clearCaptured()
        // is called.
        if (options_.capturesOutput) captured_.resize(format_->channelCount);
    }
    startCount_.fetch_add(1);
    // Cleared before the thread is created; otherwise the loop could see the previous stop request
    // and end without rendering.
    stopRequested_.store(false);
    running_.store(true);
    if (options_.mode == Mode::threaded) thread_ = std::thread([this] { threadMain(); });
}

void NullAudioOutputDevice::stop() noexcept {
    stopRequested_.store(true);
    if (thread_.joinable()) thread_.join();
    running_.store(false);
}

void NullAudioOutputDevice::reset() noexcept {
    stop();
    std::lock_guard lock(mutex_);
    format_.reset();
    render_ = nullptr;
    context_ = nullptr;
}

void NullAudioOutputDevice::renderBlock(uint32_t frames) {
    for (size_t c = 0; c < channels_.size(); ++c) {
        buffers_[c].data = channels_[c].data();
        buffers_[c].channelCount = 1;
        // Four bytes per float sample: 512 frames make 2048 bytes.
        buffers_[c].byteSize = frames * 4;
    }
    OutputBufferList list{static_cast<uint32_t>(buffers_.size()), buffers_.data()};
    render_(context_, frames, list);
    renderCalls_.fetch_add(1, std::memory_order_relaxed);
    if (options_.capturesOutput) {
        std::lock_guard lock(mutex_);
        for (size_t c = 0; c < channels_.size(); ++c) {
            // Only the frames just rendered are copied, since a short last block leaves older
            // samples behind it.
            captured_[c].insert(captured_[c].end(), channels_[c].begin(), channels_[c].begin() + frames);
        }
    }
}

std::size_t NullAudioOutputDevice::pump(std::size_t frames, uint32_t blockSize) {
    if (!running_.load() || options_.mode != Mode::manual) return 0;
    const uint32_t block = blockSize == 0 ? options_.blockSize : blockSize;
    // A larger block grows the buffers and becomes the new default size. renderBlock() fetches the
    // data pointers again for each block, so the reallocation leaves none stale.
    if (block > options_.blockSize) {
        for (auto& c : channels_) c.resize(block);
        options_.blockSize = block;
    }
    // The calling thread stands in for the audio thread, denormal flushing included, for the call only.
#if defined(__SSE__) || defined(__x86_64__)
    const unsigned savedControl = _mm_getcsr();
#endif
    AudioOutputDevice::prepareRenderThread();
    std::size_t done = 0;
    while (done < frames) {
        // The last block may be shorter: 1000 frames in blocks of 512 render as 512 and then 488.
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(block, frames - done));
        renderBlock(n);
        done += n;
    }
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(savedControl);
#endif
    return done;
}

void NullAudioOutputDevice::threadMain() {
    AudioOutputDevice::prepareRenderThread();
    if (options_.onRenderThreadStart) options_.onRenderThreadStart();
    // At 48000 Hz a block of 480 frames lasts 10 ms.
    const auto period =
        std::chrono::duration<double>(options_.blockSize / std::max(1.0, format_->sampleRate));
    auto next = std::chrono::steady_clock::now();
    while (!stopRequested_.load(std::memory_order_acquire)) {
        renderBlock(options_.blockSize);
        if (options_.pacedToSampleRate) {
            // The deadline advances from the previous deadline rather than from now, so render
            // time adds no drift and late blocks catch up without sleeping.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        } else {
            std::this_thread::yield();
        }
    }
    if (options_.onRenderThreadEnd) options_.onRenderThreadEnd();
}

}  // namespace zantoro
