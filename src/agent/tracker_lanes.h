// The tracker's lanes to the service: its polls, its syncs, and its background work (the offline queue's flush, the
// settings refreshes), each out on a thread of its own, one at a time on each lane, so that the tick waits for an
// answer no longer than a prompt one takes and takes a late one up at a later tick.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "client/api/session.h"

namespace ov::agent {

// A piece of the tracker's work out on its lane: done once the work has returned (or thrown).
struct LaneCall {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

// Runs `work` on a named thread of its own and marks `call` done when it returns; runs it here, before returning,
// when no thread can be started. A failure of the work is logged and ends it.
void start_on_lane(const std::shared_ptr<LaneCall>& call, const std::string& thread_name, std::function<void()> work);

// Whether the call is done, waiting for it at most `limit`.
bool lane_call_done(LaneCall& call, std::chrono::milliseconds limit);

// A session request of the tracker's: the poll of the service's session or a sync, and its answer once it came.
struct TrackerRequest : LaneCall {
    enum class Kind { Poll, Sync };
    Kind kind = Kind::Poll;
    std::string session_id;          // the session the tracker counted when it left (empty: none)
    std::uint64_t action_turns = 0;  // the member's actions that had taken the session's owner when it left
    // Written on the lane before the call is done.
    std::optional<client::SessionRead> read;
    std::optional<std::variant<client::SessionStatus, std::string>> update;
};

}  // namespace ov::agent
