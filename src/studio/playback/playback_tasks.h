#pragma once

#include <map>

#include "platform/uuid.h"
#include "runtime/task.h"

namespace zantoro {

// The feed holds one handle per kind of read in flight; a newer want cancels the old read and forgets it,
// so that a late landing finds its field empty (or holding its successor) and knows it is stale.
inline void cancelAndClear(AnyTaskHandle& task) {
    task.cancel();
    task = AnyTaskHandle();
}

inline void cancelAndErase(std::map<Uuid, AnyTaskHandle>& tasks, const Uuid& id) {
    if (auto it = tasks.find(id); it != tasks.end()) {
        it->second.cancel();
        tasks.erase(it);
    }
}

}  // namespace zantoro
