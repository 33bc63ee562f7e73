#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zantoro {

enum class ColorScheme { light, dark };

// Light or dark: what the desktop says, unless the user chose one. The shell reports the desktop's scheme
// (palette and portal changes); colours are resolved from colorScheme() when drawn. Observers run on
// every change of the effective scheme. Main thread. Tests use it as it stands.
class Appearance {
public:
    using ObserverID = uint64_t;

    explicit Appearance(ColorScheme system = ColorScheme::light) : system_(system) {}

    ColorScheme colorScheme() const { return override_.value_or(system_); }
    ColorScheme systemColorScheme() const { return system_; }
    const std::optional<ColorScheme>& chosenColorScheme() const { return override_; }

    void setSystemColorScheme(ColorScheme scheme) {
        change([&] { system_ = scheme; });
    }
    void chooseColorScheme(std::optional<ColorScheme> scheme) {
        change([&] { override_ = scheme; });
    }

    ObserverID observe(std::function<void(ColorScheme)> observer) {
        observers_.emplace_back(++lastID_, std::move(observer));
        return lastID_;
    }
    void removeObserver(ObserverID id) {
        std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
    }

private:
    template <class F>
    void change(F&& apply) {
        const ColorScheme before = colorScheme();
        apply();
        if (colorScheme() == before) return;
        auto snapshot = observers_;
        for (auto& [id, observer] : snapshot) observer(colorScheme());
    }

    ColorScheme system_;
    std::optional<ColorScheme> override_;
    std::vector<std::pair<ObserverID, std::function<void(ColorScheme)>>> observers_;
    ObserverID lastID_ = 0;
};

}  // namespace zantoro
