// Lanes to the service. No request waits for another kind's: the client's lock is never held across an exchange,
// each exchange has a connection of its own, and each kind of work waits only for its own kind. The member's
// actions go one at a time in the order of their clicks; the page's reads a few at a time; the tracker's requests
// and its background work on lanes of their own, one request at a time each.
//
// The order the service relies on stays the tracker's to keep: its actions name no session, so nothing of the
// tracker's may go out on a session while a member's action on it is out. The tick asks action_waiting before it
// sends, and drops an answer an action made old (the controller's action_turns).
//
// Deadlock rule: an action holding its turn waits for the session's owner; never wait for a turn with the owner,
// the controller slot or the client's lock held. Code that holds them asks action_waiting, and never waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace ov::client {

struct ApiClient;

// How long a capture waits for the member's actions before it goes on anyway: one that hangs never holds the
// captures back for ever.
inline constexpr std::chrono::seconds kGiveWayLimit{60};

// The page gives up on an action after 25 s and tells the member it failed: an action not sent by this long after
// its click is never sent, so nothing lands behind the member's back. The margin covers the bridge's hand-over and
// the request's way to the service.
inline constexpr std::chrono::seconds kActionSendLimit{22};

// How many of the page's reads run at once; the rest wait in the order they came.
inline constexpr std::size_t kReadLaneWidth = 8;

// Kept by ApiClient.
struct ClientTurns {
    // The member's actions waiting or running, for lock-free looks.
    std::atomic<std::uint32_t> actions{0};
    std::mutex mutex;
    std::condition_variable changed;
    // Under `mutex`: the tickets of the actions waiting or running (the lowest runs), the reads waiting (in order)
    // and how many run.
    std::set<std::uint64_t> action_tickets;
    std::uint64_t next_action = 0;
    std::set<std::uint64_t> read_tickets;
    std::uint64_t next_read = 0;
    std::size_t reads_running = 0;
    // How long after its click an action the page waits for may still be sent (tests shorten it).
    std::chrono::milliseconds action_send_limit = kActionSendLimit;
};

using TurnClock = std::chrono::steady_clock;

// Held by a member's action (start, pause, resume, stop, quit) for its whole run: it waits for the actions clicked
// before it, and only for them. An action given `send_by` is sent only until then: ask in_time() right before each
// request.
class ActionTurn {
public:
    explicit ActionTurn(ApiClient& client, TurnClock::time_point send_by = TurnClock::time_point::max());
    ~ActionTurn();
    ActionTurn(const ActionTurn&) = delete;
    ActionTurn& operator=(const ActionTurn&) = delete;

    // True while this action may still send: its turn came and the page has not given up on it.
    bool in_time() const;

    // The action is done: the next one in line may go, and nothing waiting for the client counts it any more.
    void end();

    // The last instant it may send.
    TurnClock::time_point send_by() const { return send_by_; }

private:
    ClientTurns& turns_;
    std::uint64_t ticket_;
    TurnClock::time_point send_by_;
    bool held_ = false;  // the turn came (false: the time ran out first, and the ticket is gone)
};

// Declared after the session's owner, ends the action's turn before the owner is let go: a tick that waited for the
// owner then never finds the finished action still in line, and leaves its decision to it.
class TurnEndsFirst {
public:
    explicit TurnEndsFirst(ActionTurn& turn) : turn_(turn) {}
    ~TurnEndsFirst() { turn_.end(); }
    TurnEndsFirst(const TurnEndsFirst&) = delete;
    TurnEndsFirst& operator=(const TurnEndsFirst&) = delete;

private:
    ActionTurn& turn_;
};

// The deadline of an action the page waits for, clicked now: the client's action_send_limit from now.
TurnClock::time_point page_action_deadline(ApiClient& client);

// Held by a command that reads the service for the page, for its whole run: at most kReadLaneWidth run at once.
class ReadTurn {
public:
    explicit ReadTurn(ApiClient& client);
    ~ReadTurn();
    ReadTurn(const ReadTurn&) = delete;
    ReadTurn& operator=(const ReadTurn&) = delete;

private:
    ClientTurns& turns_;
};

// A capture looking at the session before it reads the screen or uploads waits for a pause or stop that may be on
// its way, and looks again after: returns at once when no action waits, else once none does, or after `limit`.
void give_way_to_actions(ApiClient& client, std::chrono::milliseconds limit = kGiveWayLimit);

// Whether a member's action is waiting or running now; for code that holds other locks and must not wait.
bool action_waiting(ApiClient& client);

}  // namespace ov::client
