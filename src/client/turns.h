// Turns at the client for the member's actions and the page's reads: the client's lock is not fair, so background
// work (the offline queue's flush, the tick's settings refreshes, the captures' uploads) steps aside between its
// requests while an action or a read waits, and each waits for at most the one request in flight. Background work
// waits for every action, and for the reads that were waiting when it came: the page reads every few seconds, and a
// slow service would otherwise keep a read waiting at every turn and hold the work back for good.
//
// Only actions make the tracker's answer old: the tick, which holds the session's owner, leaves its decision to the
// next tick while an action waits (action_waiting), but a read never stops a poll. Past its poll, the tick may leave
// its sync to the next tick while a read waits (read_waiting).
//
// Deadlock rule: give_way waits for actions and reads to end. An action holding its turn waits for the session's
// owner and the client's lock; a read holding its turn waits for the client's lock and the controller slot
// (get_session), which close_session holds while it waits for the owner. Never call give_way with the owner, the
// slot or the client's lock held: code that holds them asks action_waiting or read_waiting, and never waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace ov::client {

struct ApiClient;

// How long background work waits for the member's actions and the page's reads before it goes on anyway: one
// that hangs never holds the queue back for ever.
inline constexpr std::chrono::seconds kGiveWayLimit{60};

// Kept by ApiClient: the member's actions and the page's reads waiting or running, and the signal that one ended.
struct ClientTurns {
    std::atomic<std::uint32_t> actions{0};
    std::mutex mutex;
    std::condition_variable ended;
    // Under `mutex`: the tickets of the reads waiting or running, in the order they came, and the next ticket.
    std::set<std::uint64_t> reads;
    std::uint64_t next_read = 0;
};

// Held by a member's action (start, pause, resume, stop, quit) for its whole run, locks and requests included:
// background work lets it in first.
class ActionTurn {
public:
    explicit ActionTurn(ApiClient& client);
    ~ActionTurn();
    ActionTurn(const ActionTurn&) = delete;
    ActionTurn& operator=(const ActionTurn&) = delete;

private:
    ClientTurns& turns_;
};

// Held by a command that reads the service for the page, for its whole run: background work lets it in first.
class ReadTurn {
public:
    explicit ReadTurn(ApiClient& client);
    ~ReadTurn();
    ReadTurn(const ReadTurn&) = delete;
    ReadTurn& operator=(const ReadTurn&) = delete;

private:
    ClientTurns& turns_;
    std::uint64_t ticket_;
};

// Background work calls it, with no lock held, right before it takes the client's lock for its next request:
// returns at once when no action waits and no read that came before this call does, else once none does, or
// after `limit` at the latest.
void give_way(ApiClient& client, std::chrono::milliseconds limit = kGiveWayLimit);

// As give_way, for the member's actions only: a capture looking at the session before it reads the screen waits for
// a pause or stop that may be on its way, never for the page's reads.
void give_way_to_actions(ApiClient& client, std::chrono::milliseconds limit = kGiveWayLimit);

// Whether a member's action is waiting or running now; for code that holds other locks and must not wait.
bool action_waiting(ApiClient& client);

// Whether a page read is waiting or running now; for code that holds other locks and must not wait.
bool read_waiting(ApiClient& client);

}  // namespace ov::client
