#include "studio/render/master_render_requests.h"

#include <memory>

namespace zantoro {

namespace {

bool holdsBackTheQueue(RenderPriority priority) {
    return priority != RenderPriority::background;
}

}  // namespace

MasterRenderTickets::Ticket MasterRenderTickets::begin(const MasterRenderRequest& request) {
    std::erase_if(running_, [&](const auto& entry) {
        const MasterRenderRequest& other = entry.second;
        if (other.priority != request.priority) return false;
        return request.priority == RenderPriority::background || other.trackID == request.trackID;
    });
    const Ticket ticket = ++last_;
    running_.emplace(ticket, request);
    return ticket;
}

bool MasterRenderTickets::end(Ticket ticket) {
    auto it = running_.find(ticket);
    if (it == running_.end()) return false;
    const bool heldBack = holdsBackTheQueue(it->second.priority);
    running_.erase(it);
    if (heldBack && !hasForegroundWork() && ended_) ended_();
    return true;
}

void MasterRenderTickets::endAll(RenderPriority priority) {
    const bool heldBack = holdsBackTheQueue(priority);
    const size_t before = running_.size();
    std::erase_if(running_, [&](const auto& entry) { return entry.second.priority == priority; });
    if (heldBack && running_.size() != before && !hasForegroundWork() && ended_) ended_();
}

const MasterRenderRequest* MasterRenderTickets::request(Ticket ticket) const {
    auto it = running_.find(ticket);
    return it == running_.end() ? nullptr : &it->second;
}

std::optional<MasterRenderTickets::Ticket> MasterRenderTickets::ticketOf(const Uuid& trackID,
                                                                         RenderPriority priority) const {
    for (const auto& [ticket, request] : running_)
        if (request.trackID == trackID && request.priority == priority) return ticket;
    return std::nullopt;
}

bool MasterRenderTickets::hasForegroundWork() const {
    for (const auto& entry : running_)
        if (holdsBackTheQueue(entry.second.priority)) return true;
    return false;
}

MasteringProgressCallback routeRenderProgress(MainExecutor& executor, Lifetime life,
                                              const MasterRenderTickets& tickets,
                                              MasterRenderTickets::Ticket ticket, RenderProgressApply apply) {
    auto shared = std::make_shared<RenderProgressApply>(std::move(apply));
    MainExecutor* target = &executor;
    const MasterRenderTickets* running = &tickets;
    return [target, life, running, ticket, shared](int stage, const std::string& message, double fraction) {
        target->post([life, running, ticket, shared, stage, message, fraction] {
            // The tickets belong to the view model: alive as long as it is.
            if (!life.isAlive() || !running->isCurrent(ticket)) return;
            (*shared)(stage, message, fraction);
        });
    };
}

}  // namespace zantoro
