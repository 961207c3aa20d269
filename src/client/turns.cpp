#include "client/turns.h"

#include "client/api/root.h"
#include "log.h"

namespace ov::client {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::client::turns";

}  // namespace

TurnClock::time_point page_action_deadline(ApiClient& client) {
    return TurnClock::now() + client.turns.action_send_limit;
}

ActionTurn::ActionTurn(ApiClient& client, TurnClock::time_point send_by) : turns_(client.turns), send_by_(send_by) {
    std::unique_lock lock(turns_.mutex);
    ticket_ = turns_.next_action++;
    turns_.action_tickets.insert(ticket_);
    turns_.actions.fetch_add(1, std::memory_order_acq_rel);
    auto first = [&] { return *turns_.action_tickets.begin() == ticket_; };
    if (send_by_ == TurnClock::time_point::max()) {
        turns_.changed.wait(lock, first);
        held_ = true;
    } else {
        held_ = turns_.changed.wait_until(lock, send_by_, first);
    }
    if (held_) return;
    // The page gave up on this action while earlier ones still ran: it leaves the line without sending.
    turns_.action_tickets.erase(ticket_);
    turns_.actions.fetch_sub(1, std::memory_order_acq_rel);
    lock.unlock();
    turns_.changed.notify_all();
    OV_WARN(kTarget, "An action waited past the page's time for the ones clicked before it: it is not sent");
}

ActionTurn::~ActionTurn() { end(); }

void ActionTurn::end() {
    if (!held_) return;
    held_ = false;
    {
        std::lock_guard lock(turns_.mutex);
        turns_.action_tickets.erase(ticket_);
        turns_.actions.fetch_sub(1, std::memory_order_acq_rel);
    }
    turns_.changed.notify_all();
}

bool ActionTurn::in_time() const { return held_ && TurnClock::now() < send_by_; }

ReadTurn::ReadTurn(ApiClient& client) : turns_(client.turns) {
    std::unique_lock lock(turns_.mutex);
    std::uint64_t ticket = turns_.next_read++;
    turns_.read_tickets.insert(ticket);
    turns_.changed.wait(lock, [&] {
        return *turns_.read_tickets.begin() == ticket && turns_.reads_running < kReadLaneWidth;
    });
    turns_.read_tickets.erase(ticket);
    ++turns_.reads_running;
    lock.unlock();
    // The next read in line may have room too.
    turns_.changed.notify_all();
}

ReadTurn::~ReadTurn() {
    {
        std::lock_guard lock(turns_.mutex);
        --turns_.reads_running;
    }
    turns_.changed.notify_all();
}

void give_way_to_actions(ApiClient& client, std::chrono::milliseconds limit) {
    ClientTurns& turns = client.turns;
    if (turns.actions.load(std::memory_order_acquire) == 0) return;
    std::unique_lock lock(turns.mutex);
    if (!turns.changed.wait_for(lock, limit, [&] { return turns.actions.load(std::memory_order_acquire) == 0; }))
        OV_WARN(kTarget, "The member's actions held the client for {}s: background work goes on",
                std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

bool action_waiting(ApiClient& client) { return client.turns.actions.load(std::memory_order_acquire) > 0; }

}  // namespace ov::client
