// The member's work session on the service ("/api/activity/session"): the actions that change it, the read
// of the open one, and the agent's view of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "client/api/root.h"

namespace ov::client {

struct SessionStatus {
    std::optional<std::string> id;
    std::string status = "stopped";
    std::optional<std::string> task_id;
    std::optional<std::string> task_title;  // never filled: the service doesn't send it here
    std::optional<std::string> project_id;
    std::uint8_t idle_stage = 0;
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    bool timer_capped = false;
    bool budget_capped = false;
};

// {"id", "status", "taskId", "taskTitle", "projectId", "idleStage", "activeSeconds", "idleSeconds",
// "timerCapped", "budgetCapped"} in this order; an absent text is null.
nlohmann::ordered_json session_status_json(const SessionStatus& status);

// The service's session object; anything that isn't an object gives the "stopped" default.
SessionStatus parse_session_status(const nlohmann::json* value);

// One session action ("start", "sync", "idle", "resume", "stop").
struct SessionUpdate {
    std::string action;
    std::optional<std::string> task_id;
    std::optional<std::string> project_id;
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    std::optional<std::string> stop_note;
};

// The action's body, members in ascending byte order: the ids as given (an empty one included), the note
// trimmed and only when not blank, the time zone trimmed and only when not blank.
nlohmann::json session_update_body(const SessionUpdate& update, const std::optional<std::string>& time_zone);

// Posts one action with the system's current time zone. The service's session, or the text of the
// failure: "Not signed in", the words of a request that got no answer (its transport text logged), the service's
// "error", or the words of a refusal.
// `unanswered`, when given, tells a failure whose request went out and whose answer never came (the service
// may have applied it) from one the service refused or never received. A gateway's time-out (502, 504) is such
// a lost answer: the proxy gave up waiting while the service may still have applied the request. `refused`,
// when given, tells a refusal of the request itself (a 4xx other than sign-in trouble, a time-out or a rate
// limit): sending it again changes nothing.
std::variant<SessionStatus, std::string> update_session(ApiClient& api, const SessionUpdate& update,
                                                        bool* unanswered = nullptr, bool* refused = nullptr);

struct SessionReadFailed {};
struct NoSession {};

// The open session's JSON value as the service gave it ("data", whatever its type, null included).
using SessionRead = std::variant<SessionReadFailed, NoSession, nlohmann::json>;
SessionRead fetch_current_session(ApiClient& api);

// How old a remembered answer may be to stand for a fresh read: about two of the tracker's polls against a slow
// service.
inline constexpr std::chrono::seconds kRememberedSessionAge{30};

// The session as the service answers within `wait`; when its answer takes longer, the last answer of a read
// that went out at most kRememberedSessionAge ago with no write of the agent's out or sent since, if there is
// one, else the fresh answer whenever it comes. The fresh read goes on either way, and its answer is remembered.
SessionRead fetch_current_session_promptly(const std::shared_ptr<ApiClient>& api, std::chrono::milliseconds wait);

}  // namespace ov::client
