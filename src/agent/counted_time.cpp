#include "agent/counted_time.h"

#include <algorithm>
#include <set>
#include <unistd.h>

#include "agent/controller.h"
#include "agent/idle_detection.h"
#include "agent/session_record.h"
#include "client/http.h"
#include "util.h"

namespace ov::agent {

std::uint64_t TrackerState::active_total() const { return saturating_add(active_base, active_delta); }
std::uint64_t TrackerState::idle_total() const { return saturating_add(idle_base, idle_delta); }

TrackerState make_tracker_state(Instant start, BootInstant boot_start) {
    TrackerState state;
    Instant zero{};
    state.last_app_slice = start - zero > kAppSliceInterval ? start - kAppSliceInterval : zero;
    state.next_screenshot = start;
    state.next_queue_flush = start;
    state.next_sync = start;
    state.last_active_mark = start;
    state.presence = boot_start;
    state.next_classifications_refresh = start;
    state.next_scoring_refresh = start;
    return state;
}

std::uint64_t credit_whole_seconds(Instant& mark, Instant now) {
    auto elapsed = now > mark ? now - mark : Instant::duration::zero();
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    mark = now - (elapsed - whole);
    return static_cast<std::uint64_t>(whole.count());
}

std::uint64_t apply_credit_rule(Instant& mark, Instant now) {
    if (now <= mark || now - mark <= kMaxCredit) return credit_whole_seconds(mark, now);
    mark = now;
    return static_cast<std::uint64_t>(kMaxCredit.count());
}

std::uint64_t take_credit(TrackerState& state, Instant now) {
    if (std::exchange(state.credit_uncapped, false)) return credit_whole_seconds(state.last_active_mark, now);
    return apply_credit_rule(state.last_active_mark, now);
}

void cut_app_slice(TrackerState& state, Instant at) {
    if (state.slice_cut || state.session_id.empty()) return;
    state.slice_cut = TrackerState::SliceCut{state.session_id, std::max(at, state.last_app_slice), std::nullopt};
}

void resume_app_slices(TrackerState& state) {
    if (!state.slice_cut || state.slice_cut->resumed) return;
    if (state.slice_cut->session_id != state.session_id) {
        state.slice_cut.reset();
        return;
    }
    state.slice_cut->resumed = state.last_active_mark;
}

std::optional<std::chrono::seconds> take_cut_app_slice(TrackerState& state, const std::string& session_id) {
    if (!state.slice_cut) return std::nullopt;
    if (state.slice_cut->session_id != session_id) {
        state.slice_cut.reset();
        return std::nullopt;
    }
    if (!state.slice_cut->resumed) return std::nullopt;
    TrackerState::SliceCut cut = *std::exchange(state.slice_cut, std::nullopt);
    auto worked = std::chrono::duration_cast<std::chrono::seconds>(cut.at - state.last_app_slice);
    // The break is in no slice: the next one counts from the work's return.
    state.last_app_slice = std::max(*cut.resumed, cut.at);
    if (worked < std::chrono::seconds(1)) return std::nullopt;
    return std::min<std::chrono::seconds>(worked, kAppSliceInterval);
}

void credit_active_time(AgentController& controller, TrackerState& state, const MonotonicClock& clock) {
    credit_and_save(controller, state, false, [&] {
        state.active_delta = saturating_add(state.active_delta, apply_credit_rule(state.last_active_mark, clock()));
    });
}

bool owe_count(OwedCounts& owed, OwedCount count) {
    if ((!count.task_id && !count.project_id) || (count.active_seconds == 0 && count.idle_seconds == 0)) return false;
    auto same = std::find_if(owed.begin(), owed.end(),
                             [&](const OwedCount& entry) { return entry.session_id == count.session_id; });
    if (same == owed.end()) {
        owed.push_back(std::move(count));
        return true;
    }
    if (count.active_seconds <= same->active_seconds && count.idle_seconds <= same->idle_seconds) return false;
    same->active_seconds = std::max(same->active_seconds, count.active_seconds);
    same->idle_seconds = std::max(same->idle_seconds, count.idle_seconds);
    return true;
}

std::optional<OwedCount> owed_on_task(const OwedCounts& owed, const std::optional<std::string>& task_id) {
    if (!task_id || task_id->empty()) return std::nullopt;
    std::optional<OwedCount> merged;
    for (const OwedCount& entry : owed) {
        if (entry.task_id != task_id) continue;
        if (!merged) {
            merged = entry;
            continue;
        }
        merged->active_seconds = std::max(merged->active_seconds, entry.active_seconds);
        merged->idle_seconds = std::max(merged->idle_seconds, entry.idle_seconds);
    }
    return merged;
}

std::optional<OwedCount> take_owed_on_task(OwedCounts& owed, const std::optional<std::string>& task_id) {
    std::optional<OwedCount> merged = owed_on_task(owed, task_id);
    if (merged) std::erase_if(owed, [&](const OwedCount& entry) { return entry.task_id == task_id; });
    return merged;
}

std::string progress_json(const PersistedProgress& progress) {
    nlohmann::ordered_json j;
    j["session_id"] = progress.session_id;
    j["task_id"] = progress.task_id ? nlohmann::ordered_json(*progress.task_id) : nlohmann::ordered_json(nullptr);
    j["active_seconds"] = progress.active_seconds;
    j["idle_seconds"] = progress.idle_seconds;
    if (progress.project_id) j["project_id"] = *progress.project_id;
    if (progress.idle_settings) {
        j["idle_time_seconds"] = progress.idle_settings->allowance;
        j["disable_idle_time"] = progress.idle_settings->disable_idle;
    }
    if (progress.account_id) j["account_id"] = *progress.account_id;
    if (progress.on_break) j["on_break"] = true;
    if (progress.stop_owed) j["stop_owed"] = true;
    if (progress.stop_unanswered) j["stop_unanswered"] = true;
    if (progress.booking_unanswered) j["booking_unanswered"] = true;
    if (!progress.owed_counts.empty()) {
        nlohmann::ordered_json counts = nlohmann::ordered_json::array();
        for (const OwedCount& owed : progress.owed_counts) {
            nlohmann::ordered_json count;
            count["session_id"] = owed.session_id;
            count["task_id"] = owed.task_id ? nlohmann::ordered_json(*owed.task_id) : nlohmann::ordered_json(nullptr);
            count["project_id"] =
                owed.project_id ? nlohmann::ordered_json(*owed.project_id) : nlohmann::ordered_json(nullptr);
            count["active_seconds"] = owed.active_seconds;
            count["idle_seconds"] = owed.idle_seconds;
            count["why"] = owed.why == OwedWhy::StopUndelivered ? "stop" : "unsent";
            counts.push_back(std::move(count));
        }
        j["owed_counts"] = std::move(counts);
    }
    auto action_json = [](const RecordedAction& action) {
        return nlohmann::ordered_json{{"action", action.action},
                                      {"session_id", action.session_id},
                                      {"active_seconds", action.active_seconds},
                                      {"idle_seconds", action.idle_seconds},
                                      {"answers", action.answers},
                                      {"click_ns", action.click_ns},
                                      {"click_boot_ns", action.click_boot_ns}};
    };
    if (progress.unsettled_action) j["unsettled_action"] = action_json(*progress.unsettled_action);
    if (progress.late_action) j["late_action"] = action_json(*progress.late_action);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// An owed count beside a record: a session id and both counts, a task or project to book them on; anything less is
// no count that could be booked, and the record stands without it. Without a known "why" (the single owed count
// of older records), it was unsent.
std::optional<OwedCount> parse_owed_count(const nlohmann::json* value) {
    if (!value || !value->is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = value->find(key);
        if (it == value->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    auto count = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = value->find(key);
        return it == value->end() ? std::nullopt : client::json_count(*it);
    };
    OwedCount owed{text("session_id").value_or(""), text("task_id"), text("project_id")};
    auto active = count("active_seconds"), idle = count("idle_seconds");
    if (owed.session_id.empty() || !active || !idle || (!owed.task_id && !owed.project_id)) return std::nullopt;
    owed.active_seconds = *active;
    owed.idle_seconds = *idle;
    if (text("why") == "stop") owed.why = OwedWhy::StopUndelivered;
    return owed;
}

// A member's action beside a record: a pause or resume with its session and counters; anything less is left out,
// and the record stands without it.
std::optional<RecordedAction> parse_recorded_action(const nlohmann::json* value) {
    if (!value || !value->is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = value->find(key);
        if (it == value->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto count = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = value->find(key);
        return it == value->end() ? std::nullopt : client::json_count(*it);
    };
    auto instant = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = value->find(key);
        if (it == value->end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    auto action = text("action"), session = text("session_id");
    auto active = count("active_seconds"), idle = count("idle_seconds"), answers = count("answers");
    auto click = instant("click_ns"), boot = instant("click_boot_ns");
    if (!action || (*action != "idle" && *action != "resume") || !session || !active || !idle || !answers || !click ||
        !boot)
        return std::nullopt;
    return RecordedAction{*action, *session, *active, *idle,
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(*answers, 1)), *click, *boot};
}

}  // namespace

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
    const nlohmann::json *project = nullptr, *allowance = nullptr, *disable = nullptr, *on_break = nullptr;
    const nlohmann::json *account = nullptr, *owed = nullptr, *unanswered = nullptr, *booking = nullptr;
    const nlohmann::json *owed_booking = nullptr, *owed_counts = nullptr, *unsettled = nullptr, *late = nullptr;
    static const nlohmann::json kNull = nullptr;
    if (j.is_array()) {
        if (j.size() != 4) return std::nullopt;
        session = &j[0], task = &j[1], active = &j[2], idle = &j[3];
    } else if (j.is_object()) {
        auto member = [&](const char* key) { return j.contains(key) ? &j[key] : nullptr; };
        session = member("session_id"), active = member("active_seconds"), idle = member("idle_seconds");
        task = member("task_id");
        if (!task) task = &kNull;
        project = member("project_id"), allowance = member("idle_time_seconds"), disable = member("disable_idle_time");
        on_break = member("on_break");
        account = member("account_id"), owed = member("stop_owed"), unanswered = member("stop_unanswered");
        booking = member("booking_unanswered");
        owed_booking = member("owed_booking");
        owed_counts = member("owed_counts");
        unsettled = member("unsettled_action"), late = member("late_action");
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
    // The extras only add to what a restart knows: a mistyped one is left out, the record stands.
    if (project && project->is_string() && !project->get_ref<const std::string&>().empty())
        progress.project_id = project->get<std::string>();
    auto allowance_count = allowance ? client::json_count(*allowance) : std::nullopt;
    if (allowance_count && disable && disable->is_boolean())
        progress.idle_settings = StoredIdleSettings{*allowance_count, disable->get<bool>()};
    auto flag = [](const nlohmann::json* value) { return value && value->is_boolean() && value->get<bool>(); };
    progress.on_break = flag(on_break);
    if (account && account->is_string() && !account->get_ref<const std::string&>().empty())
        progress.account_id = account->get<std::string>();
    progress.stop_owed = flag(owed);
    progress.stop_unanswered = progress.stop_owed && flag(unanswered);
    progress.booking_unanswered = progress.stop_owed && flag(booking);
    if (auto owed = parse_owed_count(owed_booking)) owe_count(progress.owed_counts, std::move(*owed));
    if (owed_counts && owed_counts->is_array())
        for (const auto& count : *owed_counts)
            if (auto owed = parse_owed_count(&count)) owe_count(progress.owed_counts, std::move(*owed));
    progress.unsettled_action = parse_recorded_action(unsettled);
    progress.late_action = parse_recorded_action(late);
    return progress;
}

namespace {

std::optional<std::string> text_or_none(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// The snapshot of the state as the tracker counts it; the caller holds the snapshot's lock.
void write_snapshot(AgentController& controller, const TrackerState& state, bool on_break,
                    std::optional<std::string> session_id) {
    // While the idle-time source doesn't answer, nothing shows the member away: an action ends the run as work.
    bool judged = !on_break && !state.disable_idle && !state.idle_settings_guessed && !state.source_quiet_since;
    controller.session_snapshot = {text_or_none(state.task_id),
                                   state.active_total(),
                                   state.idle_total(),
                                   std::move(session_id),
                                   state.run_seconds,
                                   on_break ? CountingMode::Break : CountingMode::Work,
                                   state.last_active_mark,
                                   state.presence,
                                   judged ? state.idle_allowance : 0,
                                   state.disable_idle,
                                   text_or_none(state.project_id),
                                   state.actions_seen};
    controller.session_snapshot.unsent = state.poll_failures > 0 || state.record_unconfirmed;
    controller.session_snapshot.uncapped = state.credit_uncapped;
}

std::optional<std::string> adopted_session_id(AgentController& controller) {
    std::lock_guard lock(controller.session_id_mutex);
    return controller.current_session_id;
}

// The member's pause or resume still to be settled on the record's session (or on no known one) goes into the
// record with it; the caller holds the session's owner, under which both are set and settled.
void record_member_actions(const AgentController& controller, PersistedProgress& record) {
    auto kept = [&](const std::optional<UnsettledAction>& action) -> std::optional<RecordedAction> {
        if (!action || record.stop_owed || (!action->session_id.empty() && action->session_id != record.session_id))
            return std::nullopt;
        return recorded_action(*action);
    };
    record.unsettled_action = kept(controller.unsettled_action);
    record.late_action = kept(controller.late_action);
}

void write_progress_file(AgentController& controller, TrackerState& state, bool on_break) {
    if (controller.foreign_progress.load(std::memory_order_acquire)) return;
    PersistedProgress record{"", text_or_none(state.task_id), state.active_total(), state.idle_total(),
                             text_or_none(state.project_id), std::nullopt, on_break, text_or_none(controller.account_id)};
    if (!state.idle_settings_guessed) record.idle_settings = StoredIdleSettings{state.idle_allowance, state.disable_idle};
    record.owed_counts = controller.owed_counts;
    std::lock_guard lock(controller.session_id_mutex);
    if (!controller.current_session_id) return;
    record.session_id = *controller.current_session_id;
    record_member_actions(controller, record);
    std::string text = progress_json(record);
    // While the member is away the totals stand still (the open run is not in them): the same record again
    // would cost a file, two syncs to disk and a rename on every tick for nothing.
    if (text == state.progress_written) return;
    // Each write goes through its own temporary file: an old controller finishing its last tick and the new
    // one write the same record under different locks, and neither may rename the other's half-written file.
    if (!replace_file(controller.progress_file, text)) state.progress_written = std::move(text);
}

}  // namespace

void take_up_action_credit(AgentController& controller, TrackerState& state) {
    SessionSnapshot& snapshot = controller.session_snapshot;
    if (snapshot.counting == CountingMode::NotCounted || snapshot.session_id != state.session_id || state.session_id.empty())
        return;
    // The member's pause ended the work, and the app slice running then, at its click.
    if (snapshot.break_began) cut_app_slice(state, *std::exchange(snapshot.break_began, std::nullopt));
    if (std::exchange(snapshot.settled, false)) {
        // An action found a late one landed and set the counters back to it: they replace the tracker's.
        state.active_base = snapshot.active_seconds;
        state.idle_base = snapshot.idle_seconds;
        state.active_delta = state.idle_delta = 0;
        state.run_seconds = snapshot.open_run_seconds;
        state.last_active_mark = snapshot.mark;
        state.credit_uncapped = true;
        state.actions_seen = snapshot.actions;
        if (snapshot.presence > state.presence) state.presence = snapshot.presence;
        return;
    }
    // An action within a second of the tracker's last credit credits no whole second and leaves the mark, but
    // the run it settled is settled all the same: the count of actions tells.
    if (snapshot.mark <= state.last_active_mark && snapshot.actions == state.actions_seen) return;
    state.actions_seen = snapshot.actions;
    if (snapshot.mark > state.last_active_mark) {
        // From the action's instant: a tick that waited for its answer counts all of that wait.
        state.last_active_mark = snapshot.mark;
        state.credit_uncapped = true;
    }
    if (snapshot.active_seconds > state.active_total())
        state.active_delta = saturating_add(state.active_delta, snapshot.active_seconds - state.active_total());
    if (snapshot.idle_seconds > state.idle_total())
        state.idle_delta = saturating_add(state.idle_delta, snapshot.idle_seconds - state.idle_total());
    state.run_seconds = snapshot.open_run_seconds;
    if (snapshot.presence > state.presence) state.presence = snapshot.presence;
}

void credit_and_save(AgentController& controller, TrackerState& state, bool on_break,
                     const std::function<void()>& credit) {
    std::optional<std::string> session_id = adopted_session_id(controller);
    {
        std::lock_guard lock(controller.snapshot_mutex);
        take_up_action_credit(controller, state);
        if (credit) credit();
        write_snapshot(controller, state, on_break, std::move(session_id));
    }
    write_progress_file(controller, state, on_break);
}

void save_progress(AgentController& controller, TrackerState& state, bool on_break) {
    credit_and_save(controller, state, on_break, {});
}

bool write_progress_record(AgentController& controller, const PersistedProgress& record) {
    if (controller.foreign_progress.load(std::memory_order_acquire)) return false;
    PersistedProgress written = record;
    written.owed_counts = controller.owed_counts;
    record_member_actions(controller, written);
    return !replace_file(controller.progress_file, progress_json(written));
}

PersistedProgress owed_booking_record(const OwedCount& count, const std::string& account_id) {
    PersistedProgress record{count.session_id, count.task_id, count.active_seconds, count.idle_seconds,
                             count.project_id};
    record.account_id = text_or_none(account_id);
    record.stop_owed = true;
    return record;
}

namespace {

// The adopted session's record with the snapshot's totals (and the break, when given) written at once.
void update_record(AgentController& controller, const std::optional<bool>& on_break) {
    SessionSnapshot snapshot;
    {
        std::lock_guard lock(controller.snapshot_mutex);
        snapshot = controller.session_snapshot;
    }
    std::lock_guard lock(controller.session_id_mutex);
    // The session handed over by a start is the snapshot's before the tracker takes it up: its record, written at
    // the start, follows its break as well.
    auto record = load_progress(controller.progress_file);
    bool adopted = record && ((controller.current_session_id && record->session_id == *controller.current_session_id) ||
                              (snapshot.session_id && record->session_id == *snapshot.session_id));
    if (!adopted || record->stop_owed) return;
    if (on_break) record->on_break = *on_break;
    if (snapshot.session_id == record->session_id && snapshot.task_id == record->task_id) {
        // Set back to a late action that landed, the snapshot replaces the record's count, which holds the time
        // counted the other way; else the larger of the two stays.
        record->active_seconds =
            snapshot.settled ? snapshot.active_seconds : std::max(record->active_seconds, snapshot.active_seconds);
        record->idle_seconds =
            snapshot.settled ? snapshot.idle_seconds : std::max(record->idle_seconds, snapshot.idle_seconds);
    }
    write_progress_record(controller, *record);
}

}  // namespace

void record_break(AgentController& controller, bool on_break) { update_record(controller, on_break); }

void record_adopted_session(AgentController& controller) { update_record(controller, std::nullopt); }

void record_handed_over(AgentController& controller, const std::string& session_id,
                        const std::optional<std::string>& task_id, const std::optional<std::string>& project_id,
                        std::uint64_t active_seconds, std::uint64_t idle_seconds, bool on_break) {
    if (controller.owed_stop || session_id.empty()) return;
    PersistedProgress record{session_id, task_id, active_seconds, idle_seconds, project_id, std::nullopt, on_break,
                             text_or_none(controller.account_id)};
    write_progress_record(controller, record);
}

void record_sent_counters(AgentController& controller, const std::string& session_id, std::uint64_t active_seconds,
                          std::uint64_t idle_seconds) {
    {
        std::lock_guard lock(controller.snapshot_mutex);
        SessionSnapshot& snapshot = controller.session_snapshot;
        if (snapshot.session_id != session_id || snapshot.counting == CountingMode::NotCounted) return;
        // Counted as an action's credit: the tracker takes the raised totals up at its next look.
        snapshot.active_seconds = std::max(snapshot.active_seconds, active_seconds);
        snapshot.idle_seconds = std::max(snapshot.idle_seconds, idle_seconds);
        ++snapshot.actions;
    }
    update_record(controller, std::nullopt);
}

void remove_progress_file(AgentController& controller) {
    if (controller.foreign_progress.load(std::memory_order_acquire)) return;
    if (!controller.owed_counts.empty()) {
        PersistedProgress record = owed_booking_record(controller.owed_counts.front(), controller.account_id);
        record.owed_counts.assign(controller.owed_counts.begin() + 1, controller.owed_counts.end());
        replace_file(controller.progress_file, progress_json(record));
        return;
    }
    ::unlink(controller.progress_file.c_str());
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
    state.actions_seen = 0;
    state.slice_cut.reset();
    state.disable_idle = false;
    state.idle_settings_guessed = false;
    state.idle_allowance = kDefaultIdleAllowance;
    state.last_active_mark = clock();
    // A session a start or an action handed over is the snapshot's already, counted from its click: it is not the
    // one forgotten here.
    std::optional<std::string> handed;
    {
        std::lock_guard lock(controller.handover_mutex);
        if (controller.handover) handed = client::parse_session_status(&controller.handover->session).id;
    }
    {
        std::lock_guard lock(controller.snapshot_mutex);
        if (!handed || controller.session_snapshot.session_id != handed) controller.session_snapshot = {};
    }
    // Every poll that finds no session forgets again: an idle stop's stage would be gone before the page's
    // next look.
    std::lock_guard lock(controller.idle_stage_mutex);
    if (controller.idle_stage != kIdleStopStage) controller.idle_stage = 0;
}

void reset_session_state(AgentController& controller, TrackerState& state, const MonotonicClock& clock) {
    clear_session_counting(controller, state, clock);
    state.progress_written.clear();
    remove_progress_file(controller);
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

SessionSnapshot credit_to_action(AgentController& controller, const Moment& click) {
    Instant now = click.at;
    BootInstant boot_now = click.boot;
    std::lock_guard lock(controller.snapshot_mutex);
    SessionSnapshot& snapshot = controller.session_snapshot;
    if (snapshot.counting == CountingMode::NotCounted) return snapshot;
    ++snapshot.actions;
    if (snapshot.counting == CountingMode::Break) {
        // The member took the break and ends it now: all of it up to the click is the break's, however long ago
        // the tracker's last tick was, or whether one came at all.
        std::uint64_t credit = credit_whole_seconds(snapshot.mark, now);
        if (!snapshot.disable_idle) snapshot.idle_seconds = saturating_add(snapshot.idle_seconds, credit);
        return snapshot;
    }
    std::uint64_t credit = std::exchange(snapshot.uncapped, false) ? credit_whole_seconds(snapshot.mark, now)
                                                                   : apply_credit_rule(snapshot.mark, now);
    std::uint64_t run = saturating_add(snapshot.open_run_seconds, credit);
    snapshot.open_run_seconds = 0;
    if (allowance_ran_out(snapshot.presence, boot_now, snapshot.stop_after)) {
        snapshot.idle_seconds = saturating_add(snapshot.idle_seconds, run);
    } else {
        snapshot.active_seconds = saturating_add(snapshot.active_seconds, run);
    }
    if (boot_now > snapshot.presence) snapshot.presence = boot_now;
    return snapshot;
}

void begin_break(AgentController& controller) {
    Instant now = controller.clock();
    std::lock_guard lock(controller.snapshot_mutex);
    SessionSnapshot& snapshot = controller.session_snapshot;
    if (snapshot.counting != CountingMode::Work) return;
    // The break began at the member's instant, where the pause credited the work up to: the time the service
    // took to answer is the break's, all of it.
    snapshot.break_began = snapshot.mark;
    std::uint64_t credit = credit_whole_seconds(snapshot.mark, now);
    if (!snapshot.disable_idle) snapshot.idle_seconds = saturating_add(snapshot.idle_seconds, credit);
    snapshot.counting = CountingMode::Break;
    ++snapshot.actions;
}

void end_break(AgentController& controller) {
    BootInstant boot_now = controller.boot_clock();
    std::lock_guard lock(controller.snapshot_mutex);
    SessionSnapshot& snapshot = controller.session_snapshot;
    if (snapshot.counting != CountingMode::Break) return;
    // The resume credited the break up to its instant: from there on the time is work, also for an action
    // that comes before the tracker's next tick.
    snapshot.counting = CountingMode::Work;
    if (boot_now > snapshot.presence) snapshot.presence = boot_now;
    ++snapshot.actions;
}

}  // namespace ov::agent
