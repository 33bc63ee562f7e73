#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace zantoro {

// The overview of one waveform as the library keeps it: display levels (0...1), one per bucket, immutable
// and shared. A library of a thousand songs holds several overviews of thousands of levels per song;
// copies of a track, of the library and of a save snapshot share one array instead of copying them, and
// the levels are floats (the manifest keeps four significant digits of each, far coarser than a float).
// A level given as a double is kept as the nearest float. Empty when it has no levels.
class WaveformOverview {
public:
    WaveformOverview() = default;
    // Implicit: every producer of levels (the audio clips, the live renders) gives doubles.
    WaveformOverview(const std::vector<double>& levels);
    WaveformOverview(std::initializer_list<double> levels);
    explicit WaveformOverview(std::span<const double> levels);
    explicit WaveformOverview(std::vector<float> levels);

    // Levels decoded on first use, by whichever thread asks first, once for every copy: a large library
    // reads the overviews of songs nobody looks at yet after the window is up. `decode` must not throw.
    static WaveformOverview deferred(std::function<WaveformOverview()> decode);
    // Whether the levels are at hand without decoding.
    bool isDecoded() const noexcept;

    std::size_t size() const {
        const auto* levels = resolved();
        return levels ? levels->size() : 0;
    }
    bool empty() const { return size() == 0; }
    float operator[](std::size_t index) const { return (*resolved())[index]; }
    std::span<const float> levels() const {
        const auto* levels = resolved();
        return levels ? std::span<const float>(*levels) : std::span<const float>();
    }
    const float* begin() const { return levels().data(); }
    const float* end() const { return levels().data() + size(); }

    void clear() noexcept {
        levels_.reset();
        deferred_.reset();
    }

    // The levels as doubles, for code that draws or measures them (one overview, not the library).
    std::vector<double> toDoubles() const;
    // True when one is a copy of the other (or both are empty), without decoding anything.
    bool isCopyOf(const WaveformOverview& other) const noexcept {
        return deferred_ ? deferred_ == other.deferred_ : !other.deferred_ && levels_ == other.levels_;
    }
    // True when both hold the very same array (a copy of one another), or both are empty.
    bool sharesLevelsWith(const WaveformOverview& other) const;

    // Equal levels, shared or not.
    friend bool operator==(const WaveformOverview& a, const WaveformOverview& b);

private:
    struct Deferred;
    const std::vector<float>* resolved() const { return deferred_ ? resolveDeferred() : levels_.get(); }
    const std::vector<float>* resolveDeferred() const;
    std::shared_ptr<const std::vector<float>> sharedLevels() const;

    std::shared_ptr<const std::vector<float>> levels_;  // null when empty (or deferred)
    std::shared_ptr<Deferred> deferred_;
};

}  // namespace zantoro
