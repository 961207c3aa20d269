// Sending activity events of one work session to the service ("/api/activity/events").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "capture/events.h"
#include "client/api/root.h"

namespace ov::client {

inline constexpr std::chrono::milliseconds kEventUploadTimeout{30000};

// What became of one upload, for callers that must tell a batch the service will never take from a service
// that can't take anything right now.
enum class UploadOutcome {
    Sent,         // the service took the events
    Refused,      // the service answered and will not take these events: zero rows, or a 4xx other than below
    Unavailable,  // no answer, 5xx, 401/403/408/429, or the service has agent ingest switched off
    NotSignedIn,  // no usable identity token: nothing was sent
};

// One upload under the caller's hold of the client lock: the token check, then one POST of at most 30 s.
// An empty list is refused without a request.
UploadOutcome send_events(ApiClient& locked, const std::string& session_id,
                          const std::vector<capture::ActivityEvent>& events);

// The same upload for a caller that holds no lock: the client's lock is taken only to check that its token
// names `account` and to prepare the request, never while the request waits for its answer, so the member's
// actions are not held up by an upload. nullopt: the token names another account, and nothing was sent.
std::optional<UploadOutcome> send_events_as(ApiClient& client, const std::string& account,
                                            const std::string& session_id,
                                            const std::vector<capture::ActivityEvent>& events);

// Whether the service took the events (send_events answered Sent).
bool upload_events(ApiClient& locked, const std::string& session_id, const std::vector<capture::ActivityEvent>& events);

}  // namespace ov::client
