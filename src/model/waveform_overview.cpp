/*
 * Holds waveform levels as one shared float array, either converted at construction or decoded on
 * first use. Copies share the array or the Deferred record, so a decode triggered through one copy
 * serves the others. Access to the levels goes through resolved(), which runs a pending decode;
 * comparisons try shared pointers first.
 */
#include "model/waveform_overview.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace zantoro {

namespace {

std::shared_ptr<const std::vector<float>> floatLevels(std::span<const double> levels) {
    // Empty input gives a null pointer, so two empty overviews match by pointer alone.
    if (levels.empty()) return nullptr;
    auto floats = std::make_shared<std::vector<float>>(levels.size());
    std::transform(levels.begin(), levels.end(), floats->begin(),
                   [](double level) { return static_cast<float>(level); });
    return floats;
}

}  // namespace

WaveformOverview::WaveformOverview(const std::vector<double>& levels)
    : levels_(floatLevels(std::span<const double>(levels))) {}

WaveformOverview::WaveformOverview(std::initializer_list<double> levels)
    : levels_(floatLevels(std::span<const double>(levels.begin(), levels.size()))) {}

WaveformOverview::WaveformOverview(std::span<const double> levels) : levels_(floatLevels(levels)) {}

WaveformOverview::WaveformOverview(std::vector<float> levels) {
    if (!levels.empty()) levels_ = std::make_shared<const std::vector<float>>(std::move(levels));
}

std::vector<double> WaveformOverview::toDoubles() const {
    return std::vector<double>(begin(), end());
}

// State shared by all copies of a deferred overview. `levels` is written only inside the
// call_once, and `decoded` is set after it, so a thread that sees the flag may read `levels`
// without a lock.
struct WaveformOverview::Deferred {
    std::once_flag once;
    std::atomic<bool> decoded{false};
    std::function<WaveformOverview()> decode;
    std::shared_ptr<const std::vector<float>> levels;
};

WaveformOverview WaveformOverview::deferred(std::function<WaveformOverview()> decode) {
    WaveformOverview overview;
    overview.deferred_ = std::make_shared<Deferred>();
    overview.deferred_->decode = std::move(decode);
    return overview;
}

bool WaveformOverview::isDecoded() const noexcept {
    return !deferred_ || deferred_->decoded.load(std::memory_order_acquire);
}

const std::vector<float>* WaveformOverview::resolveDeferred() const {
    Deferred& deferred = *deferred_;
    // Skips call_once when the work is done; this acquire pairs with the release store below.
    // Threads that arrive during the decode wait in call_once.
    if (!deferred.decoded.load(std::memory_order_acquire))
        std::call_once(deferred.once, [&deferred] {
            // If `decode` returns an overview that is itself deferred, sharedLevels() resolves
            // that one too.
            deferred.levels = deferred.decode().sharedLevels();
            deferred.decode = nullptr;  // releases what it decoded from
            deferred.decoded.store(true, std::memory_order_release);
        });
    return deferred.levels.get();
}

std::shared_ptr<const std::vector<float>> WaveformOverview::sharedLevels() const {
    if (!deferred_) return levels_;
    // Called for its effect: it fills deferred_->levels before they are returned.
    resolved();
    return deferred_->levels;
}

bool WaveformOverview::sharesLevelsWith(const WaveformOverview& other) const {
    if (deferred_ && deferred_ == other.deferred_) return true;
    return resolved() == other.resolved();
}

bool operator==(const WaveformOverview& a, const WaveformOverview& b) {
    if (a.deferred_ && a.deferred_ == b.deferred_) return true;
    const auto* x = a.resolved();
    const auto* y = b.resolved();
    if (x == y) return true;
    // Separate arrays are compared by content, and different lengths count as unequal. A NaN level
    // makes separate arrays unequal, although a copy still equals its source.
    const auto xs = a.levels();
    const auto ys = b.levels();
    return std::equal(xs.begin(), xs.end(), ys.begin(), ys.end());
}

}  // namespace zantoro
