// Turns at the client for the member's actions: the client's lock is not fair, so background work (the offline
// queue's flush, the tick's settings refreshes, the captures' uploads) steps aside between its requests while a
// member's action waits, and the action waits for at most the one request in flight.
//
// Deadlock rule: give_way waits for every action to end, and an action holding its turn waits for the session's
// owner and the client's lock. Never call give_way with either held; code that holds them asks action_waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ov::client {

struct ApiClient;

// How long background work waits for the member's actions before it goes on anyway: an action that hangs
// never holds the queue back for ever.
inline constexpr std::chrono::seconds kGiveWayLimit{60};

// Kept by ApiClient: the member's actions waiting or running, and the signal that the last one ended.
struct ActionTurns {
    std::atomic<std::uint32_t> actions{0};
    std::mutex mutex;
    std::condition_variable ended;
};

// Held by a member's action for its whole run, locks and requests included: background work lets it in first.
class ActionTurn {
public:
    explicit ActionTurn(ApiClient& client);
    ~ActionTurn();
    ActionTurn(const ActionTurn&) = delete;
    ActionTurn& operator=(const ActionTurn&) = delete;

private:
    ActionTurns& turns_;
};

// Background work calls it, with no lock held, right before it takes the client's lock for its next request:
// returns at once when no action waits, else once none does, or after `limit` at the latest.
void give_way(ApiClient& client, std::chrono::milliseconds limit = kGiveWayLimit);

// Whether a member's action is waiting or running now; for code that holds other locks and must not wait.
bool action_waiting(ApiClient& client);

}  // namespace ov::client
