#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace zantoro {

// Work that must happen before the process ends (the view model flushes its pending saves). The shell
// calls runAll() once when the application is about to quit; hooks run in the order added. Main thread.
class QuitHooks {
public:
    using HookID = uint64_t;

    HookID add(std::function<void()> hook) {
        hooks_.emplace_back(++lastID_, std::move(hook));
        return lastID_;
    }
    void remove(HookID id) {
        std::erase_if(hooks_, [id](const auto& entry) { return entry.first == id; });
    }
    // Runs every hook once; a second call runs nothing (the hooks are taken out first).
    void runAll() {
        auto hooks = std::exchange(hooks_, {});
        for (auto& [id, hook] : hooks) hook();
    }
    std::size_t count() const { return hooks_.size(); }

private:
    std::vector<std::pair<HookID, std::function<void()>>> hooks_;
    HookID lastID_ = 0;
};

}  // namespace zantoro
