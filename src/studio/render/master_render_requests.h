#pragma once

// One way for every render of a master: the foreground master of a song, one background version, and an
// export's master pass. Each is a request (track, version, options, priority); each running request holds
// a ticket from one counter; progress reports reach the main thread by one route and count only while
// their ticket is current. (The store that ends every render is the view model's
// persistRenderedMasterInBackground: it decides what becomes current when the file is written.)

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/mastering_service.h"
#include "model/dynamics_style.h"
#include "model/mastering_options.h"
#include "platform/uuid.h"
#include "runtime/cancellation.h"
#include "runtime/main_executor.h"
#include "studio/core/studio_records.h"

namespace zantoro {

enum class RenderPriority {
    foreground,  // the song the user waits for (mastering, or the version on screen)
    background,  // the other versions, one at a time, below the window's priority
    exportPass,  // an export's fresh master
};

struct MasterRenderRequest {
    Uuid trackID;
    DynamicsStyle version = DynamicsStyle::moreDynamic;
    MasteringOptions options;
    RenderPriority priority = RenderPriority::foreground;

    BackgroundMasterVersionRequest versionRequest() const { return {trackID, version}; }
};

// The renders under way, by ticket. Main thread only.
class MasterRenderTickets {
public:
    using Ticket = uint64_t;

    // A new render: its ticket replaces the track's earlier one of the same priority (and the one
    // background render's), whose late reports then change nothing.
    Ticket begin(const MasterRenderRequest& request);
    bool isCurrent(Ticket ticket) const { return running_.count(ticket) > 0; }
    // Ends a render however it ends (stored, failed, cancelled, its track removed); true when its ticket
    // was still current. When no foreground or export render is left, the ended handler runs.
    bool end(Ticket ticket);
    // Ends every render of that priority (a cancelled background loop).
    void endAll(RenderPriority priority);
    const MasterRenderRequest* request(Ticket ticket) const;
    // The track's current ticket of that priority.
    std::optional<Ticket> ticketOf(const Uuid& trackID, RenderPriority priority) const;
    // Foreground renders and export passes: the background versions wait while any runs.
    bool hasForegroundWork() const;
    void setEndedHandler(std::function<void()> handler) { ended_ = std::move(handler); }

private:
    std::map<Ticket, MasterRenderRequest> running_;
    Ticket last_ = 0;
    std::function<void()> ended_;
};

// The one progress route: the engine reports from its threads (the first one, often, from the caller's),
// each report is posted to the main thread and handed to `apply` only while the view model lives and the
// ticket is current.
using RenderProgressApply = std::function<void(int stage, const std::string& message, double fraction)>;
MasteringProgressCallback routeRenderProgress(MainExecutor& executor, Lifetime life,
                                              const MasterRenderTickets& tickets,
                                              MasterRenderTickets::Ticket ticket, RenderProgressApply apply);

}  // namespace zantoro
