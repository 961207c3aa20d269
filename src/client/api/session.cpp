#include "client/api/session.h"

#include "client/api/failure_words.h"
#include "client/api/task_time.h"
#include "client/prompt_read.h"
#include "platform/time_zone.h"
#include "util.h"

namespace ov::client {

namespace {

constexpr const char* kSessionPath = "/api/activity/session";

// The rule for ids: a present member is read only as a string; the alternative name counts only when the
// first is missing.
std::optional<std::string> text_member(const nlohmann::json& object, const char* name, const char* fallback) {
    auto it = object.find(name);
    if (it == object.end() && fallback) it = object.find(fallback);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::uint64_t count_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

bool flag_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json session_status_json(const SessionStatus& s) {
    nlohmann::ordered_json out;
    out["id"] = text_or_null(s.id);
    out["status"] = s.status;
    out["taskId"] = text_or_null(s.task_id);
    out["taskTitle"] = text_or_null(s.task_title);
    out["projectId"] = text_or_null(s.project_id);
    out["idleStage"] = s.idle_stage;
    out["activeSeconds"] = s.active_seconds;
    out["idleSeconds"] = s.idle_seconds;
    out["timerCapped"] = s.timer_capped;
    out["budgetCapped"] = s.budget_capped;
    return out;
}

SessionStatus parse_session_status(const nlohmann::json* value) {
    SessionStatus s;
    if (!value || !value->is_object()) return s;
    s.id = text_member(*value, "id", nullptr);
    if (auto status = text_member(*value, "status", nullptr)) s.status = *status;
    s.task_id = text_member(*value, "taskId", "task_id");
    s.project_id = text_member(*value, "projectId", "project_id");
    s.active_seconds = count_member(*value, "activeSeconds");
    s.idle_seconds = count_member(*value, "idleSeconds");
    s.timer_capped = flag_member(*value, "timerCapped");
    s.budget_capped = flag_member(*value, "budgetCapped");
    return s;
}

nlohmann::json session_update_body(const SessionUpdate& update, const std::optional<std::string>& time_zone) {
    nlohmann::json body = {{"action", update.action},
                           {"activeSeconds", update.active_seconds},
                           {"idleSeconds", update.idle_seconds}};
    if (time_zone) {
        std::string zone(trim_unicode_whitespace(*time_zone));
        if (!zone.empty()) body["timeZone"] = zone;
    }
    if (update.task_id) body["taskId"] = *update.task_id;
    if (update.project_id) body["projectId"] = *update.project_id;
    if (update.stop_note) {
        std::string note(trim_unicode_whitespace(*update.stop_note));
        if (!note.empty()) body["stopNote"] = note;
    }
    return body;
}

namespace {

// Counts a write that can change which session is open, or its state, from its start to its end. Its answer is the
// session as the service holds it right after: one a later action can go on, when no other write was out with it.
class SessionWrite {
public:
    SessionWrite(SessionAnswers& answers, bool counts) : answers_(answers), counts_(counts) {
        std::uint64_t ended = answers_.writes_ended.load(std::memory_order_acquire);
        std::uint64_t started = counts_ ? answers_.writes_started.fetch_add(1, std::memory_order_acq_rel)
                                        : answers_.writes_started.load(std::memory_order_acquire);
        if (started == ended) alone_ = started + (counts_ ? 1 : 0);
    }
    ~SessionWrite() {
        if (counts_) answers_.writes_ended.fetch_add(1, std::memory_order_acq_rel);
    }
    SessionWrite(const SessionWrite&) = delete;
    SessionWrite& operator=(const SessionWrite&) = delete;

    // The writes started, this one included, when it went out with none other out; nullopt otherwise.
    std::optional<std::uint64_t> alone() const { return alone_; }
    std::chrono::steady_clock::time_point sent() const { return sent_; }

private:
    SessionAnswers& answers_;
    bool counts_;
    std::optional<std::uint64_t> alone_;
    std::chrono::steady_clock::time_point sent_ = std::chrono::steady_clock::now();
};

void remember(SessionAnswers& answers, const nlohmann::json& answer, std::chrono::steady_clock::time_point sent,
              std::optional<std::uint64_t> writes_before) {
    std::lock_guard lock(answers.mutex);
    if (answers.last && answers.sent > sent) return;  // a later read answered first
    // One read while a write was out may show the session before it or after: the answer it keeps stands.
    if (answers.last && answers.writes_before && !writes_before) return;
    answers.last = answer;
    answers.sent = sent;
    answers.writes_before = writes_before;
}

std::optional<SessionRead> remembered(SessionAnswers& answers) {
    std::lock_guard lock(answers.mutex);
    if (!answers.last || !answers.writes_before) return std::nullopt;
    if (*answers.writes_before != answers.writes_started.load(std::memory_order_acquire)) return std::nullopt;
    if (std::chrono::steady_clock::now() - answers.sent > kRememberedSessionAge) return std::nullopt;
    return SessionRead{*answers.last};
}

}  // namespace

std::variant<SessionStatus, std::string> update_session(ApiClient& api, const SessionUpdate& update,
                                                        bool* unanswered, bool* refused) {
    if (unanswered) *unanswered = false;
    if (refused) *refused = false;
    // A sync only raises the counters: an answer read while one is out still says which session is open.
    SessionWrite write(api.session_answers, update.action != "sync");
    auto result = authed_request(api, "POST", kSessionPath, session_update_body(update, platform::system_time_zone()));
    if (std::holds_alternative<NotSignedIn>(result)) return std::string("Not signed in");
    // The counters of a write the service took, or may have taken (its answer lost, or a gateway's in its place), are
    // the task's from then on as far as the agent knows: they are the time it counted, and the service takes an
    // action's counters as the task's. A later start on the task carries no less.
    auto may_hold = [&] {
        if (update.task_id && !update.task_id->empty())
            remember_task_counts(api, *update.task_id, update.active_seconds, update.idle_seconds);
    };
    if (auto* error = std::get_if<TransportError>(&result)) {
        if (unanswered) *unanswered = error->request_sent;
        if (error->request_sent) may_hold();
        return transport_failure_text(*error, format("POST {} ({})", kSessionPath, update.action));
    }
    const auto& response = std::get<HttpResponse>(result);
    auto body = parse_json(response.body).value_or(nlohmann::json::object());
    if (response.ok() || response.status == 502 || response.status == 503 || response.status == 504) may_hold();
    if (response.ok()) {
        const nlohmann::json* data = nullptr;
        if (body.is_object()) {
            auto it = body.find("data");
            if (it != body.end()) data = &*it;
        }
        if (data && (data->is_object() || data->is_null()))
            remember(api.session_answers, *data, write.sent(), write.alone());
        return parse_session_status(data);
    }
    if (unanswered) *unanswered = response.status == 502 || response.status == 504;
    if (refused) *refused = refused_outright(response.status);
    if (body.is_object()) {
        auto it = body.find("error");
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(status_failure_words(response.status));
}

SessionRead fetch_current_session(ApiClient& api) {
    SessionAnswers& answers = api.session_answers;
    auto sent = std::chrono::steady_clock::now();
    std::uint64_t ended = answers.writes_ended.load(std::memory_order_acquire);
    std::uint64_t started = answers.writes_started.load(std::memory_order_acquire);
    std::optional<std::uint64_t> writes_before;
    if (started == ended) writes_before = started;
    auto result = authed_request(api, "GET", kSessionPath);
    auto* response = std::get_if<HttpResponse>(&result);
    if (!response || !response->ok()) return SessionReadFailed{};
    auto body = parse_json(response->body);
    if (!body) return SessionReadFailed{};
    auto it = body->is_object() ? body->find("data") : body->end();
    if (!body->is_object() || it == body->end()) {
        remember(answers, nullptr, sent, writes_before);
        return NoSession{};
    }
    remember(answers, *it, sent, writes_before);
    return *it;
}

SessionRead fetch_current_session_promptly(const std::shared_ptr<ApiClient>& api, std::chrono::milliseconds wait) {
    return read_promptly([api] { return fetch_current_session(*api); }, wait,
                         [&api] { return remembered(api->session_answers); });
}

}  // namespace ov::client
