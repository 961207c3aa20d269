// The fake service's work sessions, monitoring notice, consents and task time tracking.
#include <condition_variable>
#include <map>
#include <set>

#include "support/fake_service.h"

namespace ov::test {

struct FakeService::Tracking {
    std::mutex mutex;  // guards everything below
    std::map<std::string, nlohmann::json> open;  // member id -> open session
    std::map<std::string, nlohmann::json> stopped;  // member id -> the session its last "stop" closed
    std::uint64_t sessions = 0;
    std::optional<std::pair<std::string, std::string>> notice;    // version, text
    std::set<std::pair<std::string, std::string>> accepted;       // member id, version
    std::map<std::string, nlohmann::json> task_time;              // task id -> "data"
    std::map<std::string, std::pair<bool, bool>> sync_caps;       // member id -> the next sync's caps
    // The next action of this name waits, once it arrived, until released or its time is up.
    std::optional<std::pair<std::string, std::chrono::milliseconds>> hold;
    bool holding = false;  // a held action is waiting
    std::optional<std::string> lose;  // the next action of this name is applied and its answer lost
    int lost_status = 0;              // and answered this status by a proxy instead (0: the connection drops)
    std::optional<std::string> delay;                 // the next action of this name is applied late
    std::optional<RecordedRequest> delayed;           // the request it came in
    std::condition_variable hold_changed;
    std::vector<SessionArrival> arrivals;
    // Every session request waits once it arrived, until let through: how many arrived since, how many were let
    // through, and how many wait now.
    bool late = false;
    std::uint64_t late_arrived = 0;
    std::uint64_t late_released = 0;
    std::size_t late_waiting = 0;

    // In a session request's handler, with the mutex locked.
    void wait_if_late(std::unique_lock<std::mutex>& lock) {
        if (!late) return;
        std::uint64_t ticket = ++late_arrived;
        ++late_waiting;
        hold_changed.notify_all();
        hold_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !late || late_released >= ticket; });
        --late_waiting;
    }
};

namespace {

Answer error_answer(int status, const std::string& message) { return Answer::json(status, {{"error", message}}); }

// A count given as any non-negative integer: records set in code hold signed integers, bodies read from the
// wire unsigned ones.
std::uint64_t seconds_of(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    return it->get<std::int64_t>() < 0 ? 0 : static_cast<std::uint64_t>(it->get<std::int64_t>());
}

nlohmann::json text_or_null(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? *it : nlohmann::json(nullptr);
}

// The task's time-tracking record follows the counters last started, synced or stopped for it.
void follow_task_counters(std::map<std::string, nlohmann::json>& task_time, const nlohmann::json& body) {
    auto task = text_or_null(body, "taskId");
    if (!task.is_string()) return;
    auto it = task_time.find(task.get<std::string>());
    if (it == task_time.end() || !it->second.is_object()) return;
    it->second["activeSeconds"] = seconds_of(body, "activeSeconds");
    it->second["idleSeconds"] = seconds_of(body, "idleSeconds");
}

// A new open session for the member from a "start" body, the service's reply to it.
nlohmann::json open_from_body(std::uint64_t& sessions, const nlohmann::json& body) {
    return {{"id", "session-" + std::to_string(++sessions)},
            {"status", "active"},
            {"taskId", text_or_null(body, "taskId")},
            {"projectId", text_or_null(body, "projectId")},
            {"activeSeconds", seconds_of(body, "activeSeconds")},
            {"idleSeconds", seconds_of(body, "idleSeconds")},
            {"timerCapped", false},
            {"budgetCapped", false}};
}

}  // namespace

nlohmann::json FakeService::start_web_session(const std::string& member_id, const std::string& task_id,
                                              const std::string& project_id) {
    nlohmann::json session;
    {
        std::lock_guard lock(tracking_->mutex);
        nlohmann::json body = {{"action", "start"}};
        if (!task_id.empty()) body["taskId"] = task_id;
        if (!project_id.empty()) body["projectId"] = project_id;
        auto record = tracking_->task_time.find(task_id);
        if (record != tracking_->task_time.end() && record->second.is_object()) {
            body["activeSeconds"] = seconds_of(record->second, "activeSeconds");
            body["idleSeconds"] = seconds_of(record->second, "idleSeconds");
        }
        session = open_from_body(tracking_->sessions, body);
        tracking_->open[member_id] = session;
    }
    if (!task_id.empty()) push_live(member_id, {{"type", "changed"}, {"resource", "tasks"}, {"id", task_id}});
    return session;
}

bool FakeService::set_session_break(const std::string& member_id, bool on_break) {
    std::lock_guard lock(tracking_->mutex);
    auto open = tracking_->open.find(member_id);
    const char* status = on_break ? "idle" : "active";
    if (open == tracking_->open.end() || open->second.value("status", "") == status) return false;
    open->second["status"] = status;
    return true;
}

void FakeService::cap_next_sync(const std::string& member_id, bool timer_capped, bool budget_capped) {
    std::lock_guard lock(tracking_->mutex);
    tracking_->sync_caps[member_id] = {timer_capped, budget_capped};
}

void FakeService::set_notice(const std::string& version, const std::string& text) {
    std::lock_guard lock(tracking_->mutex);
    tracking_->notice = std::make_pair(version, text);
}

void FakeService::set_task_time_tracking(const std::string& task_id, nlohmann::json data) {
    std::lock_guard lock(tracking_->mutex);
    tracking_->task_time[task_id] = std::move(data);
}

nlohmann::json FakeService::task_time_tracking(const std::string& task_id) const {
    std::lock_guard lock(tracking_->mutex);
    auto it = tracking_->task_time.find(task_id);
    return it == tracking_->task_time.end() ? nlohmann::json(nullptr) : it->second;
}

nlohmann::json FakeService::open_session(const std::string& member_id) const {
    std::lock_guard lock(tracking_->mutex);
    auto it = tracking_->open.find(member_id);
    return it == tracking_->open.end() ? nlohmann::json(nullptr) : it->second;
}

nlohmann::json FakeService::last_stopped_session(const std::string& member_id) const {
    std::lock_guard lock(tracking_->mutex);
    auto it = tracking_->stopped.find(member_id);
    return it == tracking_->stopped.end() ? nlohmann::json(nullptr) : it->second;
}

void FakeService::hold_session_action(const std::string& action, std::chrono::milliseconds at_most) {
    std::lock_guard lock(tracking_->mutex);
    tracking_->hold = std::pair(action, at_most);
}

bool FakeService::wait_for_held_session_action(std::chrono::milliseconds at_most) {
    std::unique_lock lock(tracking_->mutex);
    tracking_->hold_changed.wait_for(lock, at_most, [&] { return tracking_->holding || !tracking_->hold; });
    return tracking_->holding;
}

void FakeService::forget_session_hold() {
    {
        std::lock_guard lock(tracking_->mutex);
        if (!tracking_->holding) tracking_->hold.reset();
    }
    tracking_->hold_changed.notify_all();
}

void FakeService::release_session_action() {
    {
        std::lock_guard lock(tracking_->mutex);
        tracking_->holding = false;
    }
    tracking_->hold_changed.notify_all();
}

void FakeService::lose_session_answer(const std::string& action, int gateway_status) {
    std::lock_guard lock(tracking_->mutex);
    tracking_->lose = action;
    tracking_->lost_status = gateway_status;
}

void FakeService::delay_session_action(const std::string& action) {
    std::lock_guard lock(tracking_->mutex);
    tracking_->delay = action;
}

bool FakeService::apply_late_session_action() {
    std::optional<RecordedRequest> request;
    {
        std::lock_guard lock(tracking_->mutex);
        request.swap(tracking_->delayed);
    }
    if (!request) return false;
    apply_session_action_(*request);
    return true;
}

void FakeService::forget_session_faults() {
    std::lock_guard lock(tracking_->mutex);
    tracking_->hold.reset();
    tracking_->lose.reset();
    tracking_->delay.reset();
}

std::vector<FakeService::SessionArrival> FakeService::session_arrivals() const {
    std::lock_guard lock(tracking_->mutex);
    return tracking_->arrivals;
}

void FakeService::hold_session_requests(bool on) {
    {
        std::lock_guard lock(tracking_->mutex);
        tracking_->late = on;
    }
    tracking_->hold_changed.notify_all();
}

std::size_t FakeService::held_session_requests() const {
    std::lock_guard lock(tracking_->mutex);
    return tracking_->late_waiting;
}

bool FakeService::wait_for_held_session_requests(std::size_t count, std::chrono::milliseconds at_most) {
    std::unique_lock lock(tracking_->mutex);
    return tracking_->hold_changed.wait_for(lock, at_most, [&] { return tracking_->late_waiting >= count; });
}

void FakeService::release_held_session_request() {
    {
        std::lock_guard lock(tracking_->mutex);
        // Tickets go out and are let through in arrival order: the next one is the oldest still waiting.
        if (tracking_->late_released < tracking_->late_arrived) ++tracking_->late_released;
    }
    tracking_->hold_changed.notify_all();
}

bool FakeService::abandon_session(const std::string& member_id) {
    std::lock_guard lock(tracking_->mutex);
    return tracking_->open.erase(member_id) > 0;
}

void FakeService::install_tracking_routes() {
    tracking_ = std::make_shared<Tracking>();
    auto tracking = tracking_;
    auto unauthorized = [] { return error_answer(401, "Unauthorized"); };

    route("GET", "/api/activity/session", [this, tracking, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        std::unique_lock lock(tracking->mutex);
        tracking->wait_if_late(lock);
        auto it = tracking->open.find(*member);
        return Answer::json(200, {{"data", it == tracking->open.end() ? nlohmann::json(nullptr) : it->second}});
    });

    // The service tells the member's live connections that a task's tracked time changed.
    auto announce_task_change = [this](const std::string& member, const nlohmann::json& session) {
        auto task = session.find("taskId");
        if (task != session.end() && task->is_string())
            push_live(member, {{"type", "changed"}, {"resource", "tasks"}, {"id", *task}});
    };

    auto apply_action = [this, tracking, unauthorized, announce_task_change](const RecordedRequest& r) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        nlohmann::json body = r.json();
        if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
            return error_answer(400, "action is required");
        std::string action = body["action"];
        std::unique_lock lock(tracking->mutex);
        if (tracking->hold && tracking->hold->first == action) {
            auto limit = tracking->hold->second;
            tracking->holding = true;
            tracking->hold_changed.notify_all();
            tracking->hold_changed.wait_for(lock, limit, [&] { return !tracking->holding; });
            tracking->holding = false;
            tracking->hold.reset();
        }
        auto open = tracking->open.find(*member);
        if (action == "start") {
            nlohmann::json session = open_from_body(tracking->sessions, body);
            tracking->open[*member] = session;
            if (options_.session_observer) options_.session_observer(action, session);
            follow_task_counters(tracking->task_time, body);
            announce_task_change(*member, session);
            return Answer::json(200, {{"data", session}});
        }
        if (action != "sync" && action != "idle" && action != "resume" && action != "stop")
            return error_answer(400, "Unknown action");
        if (open == tracking->open.end()) {
            if (action == "stop") return Answer::json(200, {{"data", nullptr}});
            return error_answer(409, "No open session");
        }
        nlohmann::json& session = open->second;
        session["activeSeconds"] = seconds_of(body, "activeSeconds");
        session["idleSeconds"] = seconds_of(body, "idleSeconds");
        if (action == "idle") session["status"] = "idle";
        if (action == "resume") session["status"] = "active";
        // Every action's counters become the task's, as the service keeps them: a stop's are the session's last
        // word (an idle stop moves the time away to idle there), and a pause applied late sets the task back to the
        // click's.
        follow_task_counters(tracking->task_time, body);
        if (options_.session_observer) options_.session_observer(action, session);
        if (action == "stop") {
            session["status"] = "stopped";
            nlohmann::json closed = session;
            tracking->stopped[*member] = closed;
            tracking->stopped[*member]["stopNote"] = text_or_null(body, "stopNote");
            tracking->open.erase(open);
            announce_task_change(*member, closed);
            return Answer::json(200, {{"data", closed}});
        }
        auto caps = tracking->sync_caps.find(*member);
        if (action == "sync" && caps != tracking->sync_caps.end()) {
            nlohmann::json capped = session;
            capped["timerCapped"] = caps->second.first;
            capped["budgetCapped"] = caps->second.second;
            tracking->sync_caps.erase(caps);
            return Answer::json(200, {{"data", capped}});
        }
        return Answer::json(200, {{"data", session}});
    };
    apply_session_action_ = apply_action;
    route("POST", "/api/activity/session", [this, tracking, apply_action](const RecordedRequest& r, auto&) {
        nlohmann::json body = r.json();
        auto action = body.is_object() ? body.find("action") : body.end();
        auto member = bearer_member(r);
        {
            std::unique_lock lock(tracking->mutex);
            tracking->wait_if_late(lock);
            if (member) {
                auto open = tracking->open.find(*member);
                auto task = body.is_object() ? text_or_null(body, "taskId") : nlohmann::json(nullptr);
                auto time = task.is_string() ? tracking->task_time.find(task.get<std::string>()) : tracking->task_time.end();
                tracking->arrivals.push_back(
                    {*member, body, open == tracking->open.end() ? nlohmann::json(nullptr) : open->second,
                     time == tracking->task_time.end() ? nlohmann::json(nullptr) : time->second});
            }
            if (tracking->delay && action != body.end() && *action == *tracking->delay) {
                tracking->delay.reset();
                tracking->delayed = r;
                Answer lost;
                lost.dropped = true;
                return lost;
            }
        }
        Answer answer = apply_action(r);
        std::lock_guard lock(tracking->mutex);
        if (!tracking->lose || action == body.end() || *action != *tracking->lose) return answer;
        tracking->lose.reset();
        if (tracking->lost_status != 0) return Answer::html(tracking->lost_status, "<html>Gateway Timeout</html>");
        Answer lost;
        lost.dropped = true;
        return lost;
    });

    route("GET", "/api/compliance/notice", [this, tracking, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        std::lock_guard lock(tracking->mutex);
        if (!tracking->notice)
            return Answer::json(200, {{"data", {{"version", ""}, {"text", ""}, {"requiresAcknowledgement", false}}}});
        const auto& [version, text] = *tracking->notice;
        bool accepted = tracking->accepted.count({*member, version}) > 0;
        return Answer::json(200, {{"data", {{"version", version}, {"text", text}, {"requiresAcknowledgement", !accepted}}}});
    });

    route("POST", "/api/compliance/consent/(disclose|accept)",
          [this, tracking, unauthorized](const RecordedRequest& r, const std::vector<std::string>& groups) {
              auto member = bearer_member(r);
              if (!member) return unauthorized();
              nlohmann::json body = r.json();
              if (!body.is_object() || !body.contains("noticeVersion") || !body["noticeVersion"].is_string())
                  return error_answer(400, "noticeVersion is required");
              std::lock_guard lock(tracking->mutex);
              if (groups.at(0) == "accept") tracking->accepted.insert({*member, body["noticeVersion"]});
              return Answer::json(200, {{"data", {{"recorded", true}}}});
          });

    route("GET", "/api/tasks/([^/]+)/time-tracking",
          [this, tracking, unauthorized](const RecordedRequest& r, const std::vector<std::string>& groups) {
              if (!bearer_member(r)) return unauthorized();
              std::lock_guard lock(tracking->mutex);
              auto it = tracking->task_time.find(groups.at(0));
              if (it == tracking->task_time.end()) return error_answer(404, "Task not found");
              return Answer::json(200, {{"data", it->second}});
          });
}

}  // namespace ov::test
