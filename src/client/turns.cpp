#include "client/turns.h"

#include "client/api/root.h"
#include "log.h"

namespace ov::client {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::client::turns";

}  // namespace

ActionTurn::ActionTurn(ApiClient& client) : turns_(client.turns) {
    turns_.actions.fetch_add(1, std::memory_order_acq_rel);
}

ActionTurn::~ActionTurn() {
    {
        // Lowered under the lock: a give_way between its look at the count and its wait would miss the signal.
        std::lock_guard lock(turns_.mutex);
        turns_.actions.fetch_sub(1, std::memory_order_acq_rel);
    }
    turns_.ended.notify_all();
}

ReadTurn::ReadTurn(ApiClient& client) : turns_(client.turns) {
    std::lock_guard lock(turns_.mutex);
    ticket_ = turns_.next_read++;
    turns_.reads.insert(ticket_);
}

ReadTurn::~ReadTurn() {
    {
        std::lock_guard lock(turns_.mutex);
        turns_.reads.erase(ticket_);
    }
    turns_.ended.notify_all();
}

void give_way(ApiClient& client, std::chrono::milliseconds limit) {
    ClientTurns& turns = client.turns;
    std::unique_lock lock(turns.mutex);
    // A read that comes from here on waits for the one request this work is about to send.
    std::uint64_t later = turns.next_read;
    auto clear = [&] {
        return turns.actions.load(std::memory_order_acquire) == 0 &&
               (turns.reads.empty() || *turns.reads.begin() >= later);
    };
    if (!turns.ended.wait_for(lock, limit, clear))
        OV_WARN(kTarget, "The member's actions and the page's reads held the client for {}s: background work goes on",
                std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

void give_way_to_actions(ApiClient& client, std::chrono::milliseconds limit) {
    ClientTurns& turns = client.turns;
    if (turns.actions.load(std::memory_order_acquire) == 0) return;
    std::unique_lock lock(turns.mutex);
    if (!turns.ended.wait_for(lock, limit, [&] { return turns.actions.load(std::memory_order_acquire) == 0; }))
        OV_WARN(kTarget, "The member's actions held the client for {}s: background work goes on",
                std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

bool action_waiting(ApiClient& client) { return client.turns.actions.load(std::memory_order_acquire) > 0; }

bool read_waiting(ApiClient& client) {
    std::lock_guard lock(client.turns.mutex);
    return !client.turns.reads.empty();
}

}  // namespace ov::client
