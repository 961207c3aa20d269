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

// One upload: the token check, then one POST of at most 30 s.
// An empty list is refused without a request.
UploadOutcome send_events(ApiClient& api, const std::string& session_id,
                          const std::vector<capture::ActivityEvent>& events);

// The same upload, sent only with a token that names `account`. nullopt: the token names another account, and
// nothing was sent.
std::optional<UploadOutcome> send_events_as(ApiClient& client, const std::string& account,
                                            const std::string& session_id,
                                            const std::vector<capture::ActivityEvent>& events);

// Whether the service took the events (send_events answered Sent).
bool upload_events(ApiClient& api, const std::string& session_id, const std::vector<capture::ActivityEvent>& events);

}  // namespace ov::client
