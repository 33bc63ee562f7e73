/*
 * Picks the encoder, sample format and sample rate for a lossy delivery, and the input scale of
 * the MP3 coder. The functions keep no state here; the path overload of chooseAACEncoder asks the
 * process-wide capability cache. deliverySampleRate joins the rate rules: libmp3lame goes through
 * mp3SampleRate, aac_at through normalizedRenderSampleRate, and other encoders keep the source
 * rate within 8000 to 96000.
 */
#include "engine/delivery_encoders.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/capability_cache.h"
#include "engine/graph/engine_errors.h"
#include "engine/graph/engine_tables.h"

namespace zantoro {

std::string chooseAACEncoder(const std::set<std::string>& encoderNames) {
    for (const char* name : {"aac_at", "libfdk_aac", "aac"}) {
        if (encoderNames.count(name) != 0) return name;
    }
    throw masteringEngineError("FFmpeg does not advertise a supported AAC encoder.", 202);
}

std::string chooseAACEncoder(const std::filesystem::path& ffmpeg) {
    return chooseAACEncoder(FFmpegCapabilityCache::shared().cachedAudioEncoderNames(ffmpeg));
}

std::string deliveryEncoderSampleFormat(std::string_view encoder) {
    return encoderSampleFormat(encoder).value_or("fltp");
}

int mp3SampleRate(int sourceRate) {
    static constexpr std::array<int, 9> kRates = {8000,  11025, 12000, 16000, 22050,
                                                  24000, 32000, 44100, 48000};
    for (int rate : kRates) {
        if (rate == sourceRate) return rate;
    }
    // High rates go by family, since the nearest entry would always be 48000. 88200 is 2 x 44100
    // but 1.84 x 48000, so it gives 44100; 96000 gives 48000.
    if (sourceRate >= 64000) {
        const double a = sourceRate / 48000.0;
        const double b = sourceRate / 44100.0;
        const double da = std::abs(a - std::round(a));
        const double db = std::abs(b - std::round(b));
        return db > da ? 48000 : 44100;
    }
    int best = kRates.front();
    long long bestDistance = std::llabs(static_cast<long long>(sourceRate) - best);
    for (int rate : kRates) {
        const long long distance = std::llabs(static_cast<long long>(sourceRate) - rate);
        // Strict, so in the ascending table a tie keeps the lower rate: 28000 gives 24000.
        if (distance < bestDistance) {
            best = rate;
            bestDistance = distance;
        }
    }
    return best;
}

double mp3CoderInputScale(int kbps) {
    // LAME's preset table (bit rate, input scale) from 160 kbps up; every rate under it is scaled by 0.95. The
    // listed rate nearest the asked one counts, the higher of two as near, as LAME picks it.
    static constexpr std::array<std::pair<int, double>, 5> kPresets = {
        {{160, 0.95}, {192, 0.97}, {224, 0.98}, {256, 1.0}, {320, 1.0}}};
    const auto* nearest = &kPresets.front();
    for (const auto& preset : kPresets) {
        // The <= relies on the ascending order: 240 is 16 from both 224 and 256, and the later
        // entry wins with 1.0.
        if (std::abs(preset.first - kbps) <= std::abs(nearest->first - kbps)) nearest = &preset;
    }
    return nearest->second;
}

int normalizedRenderSampleRate(int r) {
    if (r <= 0) return 48000;
    if (r == 44100 || r == 48000 || r == 88200 || r == 96000) return r;
    int fallback = 0;
    if (r < 48000) {
        if (48000 % r == 0) return 48000;
        if (r > 44099) {
            fallback = 48000;
        } else {
            if (44100 % r == 0) return 44100;
            fallback = 44100;
        }
    } else if (r <= 88199) {
        fallback = 88200;
    } else if (r <= 95999) {
        return 96000;
    } else {
        if (r % 88200 == 0 || r % 44100 == 0) return 88200;
        if (r % 96000 == 0 || r % 48000 == 0) return 96000;
        const double x = r / 44100.0;
        // Within 0.01 of a whole multiple still counts as the 44100 family: 176000 / 44100 is
        // 3.991, which gives 88200.
        return std::abs(x - std::round(x)) <= 0.01 ? 88200 : 96000;
    }
    // Only rates under 48000 can divide here: 32000 goes three times into 96000, while 50000 falls
    // through to 88200.
    if (88200 % r == 0) return 88200;
    if (96000 % r == 0) return 96000;
    return fallback;
}

int deliverySampleRate(std::string_view encoder, int sourceRate) {
    if (encoder == "libmp3lame") return mp3SampleRate(sourceRate);
    if (encoder == "aac_at") {
        const int n = normalizedRenderSampleRate(sourceRate);
        // Folds the doubled rates back to their base: 88200 gives 44100, and 32000 becomes 96000,
        // then 48000.
        return (n == 48000 || n == 96000) ? 48000 : 44100;
    }
    if (sourceRate <= 8000) return 8000;
    if (sourceRate >= 96000) return 96000;
    return sourceRate;
}

}  // namespace zantoro
