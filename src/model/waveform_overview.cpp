#include "model/waveform_overview.h"

#include <algorithm>

namespace zantoro {

namespace {

std::shared_ptr<const std::vector<float>> floatLevels(std::span<const double> levels) {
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

bool operator==(const WaveformOverview& a, const WaveformOverview& b) noexcept {
    if (a.levels_ == b.levels_) return true;
    const auto x = a.levels();
    const auto y = b.levels();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace zantoro
