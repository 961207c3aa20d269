// The offline queue: events the service did not take, one batch a line in "pending-events.jsonl", sent
// again by the tracker's flush. Batches the service keeps refusing are set aside in
// "pending-events.rejected.jsonl" and never retried.
//
// Every operation holds one process-wide queue lock from start to end, so the ticks of an old and a new
// controller never interleave on the files. Lock order: the queue lock first, then the ApiClient lock. The
// flush gives way to the member's actions between batches with the queue lock held: no action takes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/controller.h"
#include "capture/events.h"
#include "client/api/events.h"

namespace ov::queue {

// Both files keep at most this many lines; the oldest go first.
inline constexpr std::uint64_t kQueueCap = 2000;
// A batch refused this many times is set aside.
inline constexpr std::uint64_t kRefusalLimit = 3;

struct QueuedBatch {
    std::string session_id;
    std::vector<capture::ActivityEvent> events;
    std::string account_id;      // the account the events were captured for; empty: unknown
    std::uint64_t refusals = 0;  // how often the service refused the batch
};

// One line without its line feed: {"session_id":…,"events":[…],"account_id":…,"refusals":n}, the last two
// left out when empty or 0.
std::string batch_line(const QueuedBatch& batch);

// Reads one line (surrounding white space allowed); answers the batch or why it is unreadable.
std::variant<QueuedBatch, std::string> read_batch_line(std::string_view line);

// The file that takes refused batches: "pending-events.rejected.jsonl" beside the queue.
std::string set_aside_path(const std::string& queue_file);

// Appends a batch of one event for the controller's account. False when it could not be stored (logged with
// the reason); the file is then as it was.
bool queue_batch(agent::AgentController& controller, const std::string& session_id,
                 const capture::ActivityEvent& event);

// Uploads one batch.
using BatchSender = std::function<client::UploadOutcome(client::ApiClient& api, const std::string& session_id,
                                                        const std::vector<capture::ActivityEvent>& events)>;

// Sends every queued batch again, in file order, until the service can't take one: sent batches leave the
// file (at once: a kill during the flush sends again at most the batch it was sending), refused ones count a
// refusal (and are set aside at the limit), the rest stay unchanged. Batches of another account than the
// client's token and empty batches stay without being sent.
void flush_offline_queue(agent::AgentController& controller, const BatchSender& send = client::send_events);

enum class Delivery { Sent, Queued, Lost, Dropped };

// Uploads one fresh event; queues it when the service didn't take it, or at once when the client is signed
// in to another account than the controller was started for. Lost: neither the service nor the queue took it.
// Before the upload it lets a member's action that waits go first, then asks `still_wanted` (when given): a pause
// or stop that came meanwhile drops the event (Dropped), neither sent nor queued.
Delivery deliver_event(agent::AgentController& controller, const std::string& session_id,
                       const capture::ActivityEvent& event, const std::function<bool()>& still_wanted = {});

// Removes temporary siblings of the queue and the set-aside file that a killed process left behind.
void remove_stale_siblings(const std::string& queue_file);

}  // namespace ov::queue
