#include "agent/counted_time.h"

#include <set>
#include <unistd.h>

#include "agent/controller.h"
#include "client/http.h"
#include "util.h"

namespace ov::agent {

std::uint64_t TrackerState::active_total() const { return saturating_add(active_base, active_delta); }
std::uint64_t TrackerState::idle_total() const { return saturating_add(idle_base, idle_delta); }

TrackerState make_tracker_state(Instant start) {
    TrackerState state;
    Instant zero{};
    state.last_app_slice = start - zero > kAppSliceInterval ? start - kAppSliceInterval : zero;
    state.next_screenshot = start;
    state.next_queue_flush = start;
    state.next_sync = start;
    state.last_active_mark = start;
    state.presence = start;
    state.next_classifications_refresh = start;
    state.next_scoring_refresh = start;
    return state;
}

std::uint64_t apply_credit_rule(Instant& mark, Instant now) {
    auto elapsed = now > mark ? now - mark : Instant::duration::zero();
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    if (elapsed <= kMaxCredit) {
        mark = now - (elapsed - whole);
        return static_cast<std::uint64_t>(whole.count());
    }
    mark = now;
    return static_cast<std::uint64_t>(kMaxCredit.count());
}

void credit_active_time(AgentController& controller, TrackerState& state, const MonotonicClock& clock) {
    state.active_delta = saturating_add(state.active_delta, apply_credit_rule(state.last_active_mark, clock()));
    save_progress(controller, state.task_id, state.active_total(), state.idle_total(), state.run_seconds);
}

void credit_break_time(AgentController& controller, TrackerState& state, const MonotonicClock& clock) {
    std::uint64_t credit = apply_credit_rule(state.last_active_mark, clock());
    if (!state.disable_idle) state.idle_delta = saturating_add(state.idle_delta, credit);
    save_progress(controller, state.task_id, state.active_total(), state.idle_total(), state.run_seconds);
}

std::string progress_json(const PersistedProgress& progress) {
    nlohmann::ordered_json j;
    j["session_id"] = progress.session_id;
    j["task_id"] = progress.task_id ? nlohmann::ordered_json(*progress.task_id) : nlohmann::ordered_json(nullptr);
    j["active_seconds"] = progress.active_seconds;
    j["idle_seconds"] = progress.idle_seconds;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<PersistedProgress> parse_progress(std::string_view text) {
    // The parser would end the text at a NUL byte and take what stands before it; JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // nlohmann keeps the later of two members with one name; a record that names a key twice is refused.
    bool repeated = false;
    std::set<std::string, std::less<>> seen;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key &&
            !seen.insert(parsed.get_ref<const std::string&>()).second)
            repeated = true;
        return true;
    };
    nlohmann::json j = nlohmann::json::parse(text, watch, false);
    if (j.is_discarded() || repeated) return std::nullopt;

    const nlohmann::json *session, *task, *active, *idle;
    static const nlohmann::json kNull = nullptr;
    if (j.is_array()) {
        if (j.size() != 4) return std::nullopt;
        session = &j[0], task = &j[1], active = &j[2], idle = &j[3];
    } else if (j.is_object()) {
        auto member = [&](const char* key) { return j.contains(key) ? &j[key] : nullptr; };
        session = member("session_id"), active = member("active_seconds"), idle = member("idle_seconds");
        task = member("task_id");
        if (!task) task = &kNull;
        if (!session || !active || !idle) return std::nullopt;
    } else {
        return std::nullopt;
    }
    auto active_count = client::json_count(*active);
    auto idle_count = client::json_count(*idle);
    if (!session->is_string() || !(task->is_string() || task->is_null()) || !active_count || !idle_count)
        return std::nullopt;
    PersistedProgress progress{session->get<std::string>(), std::nullopt, *active_count, *idle_count};
    if (task->is_string()) progress.task_id = task->get<std::string>();
    return progress;
}

void save_progress(AgentController& controller, const std::string& task_id, std::uint64_t active_seconds,
                   std::uint64_t idle_seconds, std::uint64_t open_run_seconds) {
    std::optional<std::string> task = task_id.empty() ? std::nullopt : std::optional<std::string>(task_id);
    std::optional<std::string> session_id;
    {
        std::lock_guard lock(controller.session_id_mutex);
        session_id = controller.current_session_id;
    }
    {
        std::lock_guard lock(controller.snapshot_mutex);
        controller.session_snapshot = {task, active_seconds, idle_seconds, std::move(session_id), open_run_seconds};
    }
    std::lock_guard lock(controller.session_id_mutex);
    if (!controller.current_session_id) return;
    // Each write goes through its own temporary file: an old controller finishing its last tick and the new
    // one write the same record under different locks, and neither may rename the other's half-written file.
    replace_file(controller.progress_file,
                 progress_json({*controller.current_session_id, task, active_seconds, idle_seconds}));
}

std::optional<PersistedProgress> load_progress(const std::string& path) {
    int error = 0;
    auto text = read_whole_file(path, &error);
    if (!text) return std::nullopt;
    return parse_progress(*text);
}

void merge_progress(TrackerState& state, const std::optional<PersistedProgress>& stored) {
    if (!stored || stored->session_id != state.session_id) return;
    bool same_task = stored->task_id ? *stored->task_id == state.task_id : state.task_id.empty();
    if (!same_task) return;
    if (stored->active_seconds > state.active_total()) state.active_base = stored->active_seconds - state.active_delta;
    if (stored->idle_seconds > state.idle_total()) state.idle_base = stored->idle_seconds - state.idle_delta;
}

void clear_session_counting(AgentController& controller, TrackerState& state, const MonotonicClock& clock) {
    state.task_id.clear();
    state.active_base = state.active_delta = state.idle_base = state.idle_delta = 0;
    state.run_seconds = 0;
    state.disable_idle = false;
    state.idle_allowance = kDefaultIdleAllowance;
    state.last_active_mark = clock();
    {
        std::lock_guard lock(controller.snapshot_mutex);
        controller.session_snapshot = {};
    }
    // Every poll that finds no session forgets again: an idle stop's stage would be gone before the page's
    // next look.
    std::lock_guard lock(controller.idle_stage_mutex);
    if (controller.idle_stage != kIdleStopStage) controller.idle_stage = 0;
}

void reset_session_state(AgentController& controller, TrackerState& state, const MonotonicClock& clock) {
    clear_session_counting(controller, state, clock);
    ::unlink(controller.progress_file.c_str());
}

namespace {

std::optional<std::uint64_t> session_count(const nlohmann::json& session, const char* key) {
    if (!session.is_object()) return std::nullopt;
    auto it = session.find(key);
    return it == session.end() ? std::nullopt : client::json_count(*it);
}

}  // namespace

std::uint64_t session_active_seconds(const nlohmann::json& session) {
    return session_count(session, "activeSeconds").value_or(0);
}

std::uint64_t session_idle_seconds(const nlohmann::json& session) {
    return session_count(session, "idleSeconds").value_or(0);
}

std::uint64_t session_idle_allowance(const nlohmann::json& session, const AgentController& controller) {
    return session_count(session, "idleTimeSeconds").value_or(controller.org_idle_threshold.load());
}

}  // namespace ov::agent
