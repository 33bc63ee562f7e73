#pragma once

#include <cstddef>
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

    std::size_t size() const noexcept { return levels_ ? levels_->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    float operator[](std::size_t index) const noexcept { return (*levels_)[index]; }
    std::span<const float> levels() const noexcept {
        return levels_ ? std::span<const float>(*levels_) : std::span<const float>();
    }
    const float* begin() const noexcept { return levels().data(); }
    const float* end() const noexcept { return levels().data() + size(); }

    void clear() noexcept { levels_.reset(); }

    // The levels as doubles, for code that draws or measures them (one overview, not the library).
    std::vector<double> toDoubles() const;
    // True when both hold the very same array (a copy of one another), or both are empty.
    bool sharesLevelsWith(const WaveformOverview& other) const noexcept { return levels_ == other.levels_; }

    // Equal levels, shared or not.
    friend bool operator==(const WaveformOverview& a, const WaveformOverview& b) noexcept;

private:
    std::shared_ptr<const std::vector<float>> levels_;  // null when empty
};

}  // namespace zantoro
