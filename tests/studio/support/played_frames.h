#pragma once

// What the null device played, read back as frames: the ramps of ramp_clips.h name their frame in every
// sample, at the scale of the audio they are.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zantoro::test {

// How the samples from `from` on follow one another, the first being frame `first`: the first sample that
// is not the frame after the one before it (in any of the audio in `scales`), or the first silent one;
// empty when every frame plays once, in order.
inline std::string firstBreak(const std::vector<float>& samples, size_t from, double first,
                              const std::vector<double>& scales) {
    auto frameOf = [](float sample, double scale) {
        return static_cast<double>(sample) * 16777216.0 / scale;
    };
    double expected = first;
    for (size_t i = from; i < samples.size(); ++i, ++expected) {
        std::ostringstream out;
        out << "sample " << i << " (frame " << expected << " due) ";
        if (samples[i] == 0.0f) return out.str() + "is silent";
        bool next = false;
        for (double scale : scales) next = next || std::abs(frameOf(samples[i], scale) - expected) < 1e-3;
        if (!next) {
            out << "reads as";
            for (double scale : scales)
                out << " frame " << frameOf(samples[i], scale) << " at " << scale << ";";
            return out.str();
        }
    }
    return {};
}

// What the null device played (`left`), from sample `from` on: frames after `first` (the audio before the
// loop), until a jump to the loop's start frame; from there every frame once, in order, of one of `scales`.
// Empty when so; silence counts as a break unless `silenceBeforeJump` allows that much of it right before
// the jump.
inline std::string jumpToLoopBreak(const std::vector<float>& left, size_t from, double first, double loopStart,
                                   const std::vector<double>& scales, size_t silenceBeforeJump = 0) {
    auto isFrame = [&](float sample, double frame) {
        for (double scale : scales)
            if (std::abs(static_cast<double>(sample) * 16777216.0 / scale - frame) < 1e-3) return true;
        return false;
    };
    auto describe = [&](size_t i) {
        std::ostringstream out;
        out << "sample " << i - from << " after the mark reads as";
        for (double scale : scales)
            out << " frame " << static_cast<double>(left[i]) * 16777216.0 / scale << " at " << scale << ";";
        return out.str();
    };
    size_t i = from;
    double expected = first;
    size_t silent = 0;
    for (; i < left.size() && !isFrame(left[i], loopStart); ++i) {
        if (left[i] == 0.0f) {
            if (++silent > silenceBeforeJump) return describe(i) + " silent, before the loop";
            continue;
        }
        if (silent > 0 || !isFrame(left[i], expected)) return describe(i) + " before the loop";
        ++expected;
    }
    if (i == left.size()) return "the loop's start was never played";
    for (expected = loopStart; i < left.size(); ++i, ++expected) {
        if (left[i] == 0.0f) return describe(i) + " (silent) in the loop";
        if (!isFrame(left[i], expected)) return describe(i) + " in the loop, frame " +
                                                   std::to_string(expected) + " due";
    }
    return {};
}

// What was played from a mark on, followed round a loop of frames [loopStart, loopEnd) from the frame it
// started at.
struct LoopPlayed {
    size_t frames = 0;
    int wraps = 0;
    size_t silent = 0;
    // Frames that are not the next one round the loop (played twice, left out, from elsewhere) or not of
    // one of the audios expected.
    size_t wrong = 0;
    std::string firstWrong;
};

// Follows `left` from sample `from` on, the first being frame `first`, round the loop: a silent sample
// leaves the frame due as it was; a wrong one is counted and followed (the frame it plays is taken as the
// one played, read at the first scale).
inline LoopPlayed followLoop(const std::vector<float>& left, size_t from, int64_t first, int64_t loopStart,
                             int64_t loopEnd, const std::vector<double>& scales, double rate) {
    LoopPlayed result;
    int64_t expected = first;
    for (size_t i = from; i < left.size(); ++i) {
        ++result.frames;
        const double value = static_cast<double>(left[i]) * 16777216.0;
        if (left[i] == 0.0f) {
            ++result.silent;
            continue;
        }
        bool matches = false;
        for (double scale : scales)
            matches = matches || std::abs(value - scale * static_cast<double>(expected)) < 1e-3;
        if (!matches) {
            if (result.wrong++ == 0)
                result.firstWrong = "at " + std::to_string(static_cast<double>(expected) / rate) +
                                    " s played " + std::to_string(value / scales.front() / rate) + " s";
            expected = std::llround(value / scales.front());
        }
        if (++expected >= loopEnd) {
            expected = loopStart;
            ++result.wraps;
        }
    }
    return result;
}

// The first sample from `from` on that plays frame `frame` right after the frame before it, both in one of
// `scales` (one sample alone can name two frames at two scales); none when it never plays so.
inline std::optional<size_t> firstPlayOf(const std::vector<float>& left, size_t from, int64_t frame,
                                         const std::vector<double>& scales) {
    auto plays = [&](size_t i, double scale, int64_t f) {
        return left[i] != 0.0f &&
               std::abs(static_cast<double>(left[i]) * 16777216.0 - scale * static_cast<double>(f)) < 1e-3;
    };
    for (size_t i = from + 1; i < left.size(); ++i)
        for (double scale : scales)
            if (plays(i, scale, frame) && plays(i - 1, scale, frame - 1)) return i;
    return std::nullopt;
}

}  // namespace zantoro::test
