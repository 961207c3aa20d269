#include "agent/session_record.h"

#include <algorithm>

#include "client/api/session.h"
#include "client/api/task_time.h"
#include "log.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::session_record";

// The outcome of one request of the record's, sent with the client held for it alone.
struct Sent {
    std::optional<client::SessionStatus> session;  // the service's answer when it went through
    std::string error;
    bool unanswered = false;  // it went out and its answer never came: the service may have applied it
    bool refused = false;     // the service refused it outright: sending it again changes nothing
};

Sent send(AgentController& controller, const client::SessionUpdate& update) {
    Sent sent;
    auto outcome = client::update_session(*controller.api_client, update, &sent.unanswered, &sent.refused);
    if (auto* session = std::get_if<client::SessionStatus>(&outcome)) sent.session = std::move(*session);
    else sent.error = std::get<std::string>(outcome);
    return sent;
}

// The owed stop's record leaves the file once it is settled; a record another session wrote since stays. A break
// ends with its session.
void settle_owed(AgentController& controller, const char* how) {
    const PersistedProgress& record = controller.owed_stop->record;
    OV_INFO(kTarget, "The stop owed for session {} is settled: {} ({}s active / {}s idle)", record.session_id, how,
            record.active_seconds, record.idle_seconds);
    controller.stopped_session = record.session_id;
    auto stored = load_progress(controller.progress_file);
    if (stored && stored->stop_owed && stored->session_id == record.session_id) remove_progress_file(controller);
    controller.owed_stop.reset();
    controller.paused.store(false, std::memory_order_release);
}

// A request the service refuses outright would be refused every 5 s for ever: the owed stop is over, and the log
// keeps what it carried.
void give_up_refused(AgentController& controller, const char* request, const std::string& error) {
    const PersistedProgress& record = controller.owed_stop->record;
    OV_WARN(kTarget, "The service refused the {} of session {} (task {}, project {}, {}s active / {}s idle): {}", request,
            record.session_id, record.task_id.value_or("none"), record.project_id.value_or("none"),
            record.active_seconds, record.idle_seconds, error);
    // The member is done with it all the same: should the service keep it open, it is not counted again.
    controller.given_up_session = record.session_id;
    settle_owed(controller, "refused by the service");
}

// The owed stop goes out to the session open now, which is the record's.
void send_owed_stop(AgentController& controller) {
    OwedStop& owed = *controller.owed_stop;
    PersistedProgress& record = owed.record;
    Sent sent = send(controller, {"stop", record.task_id, record.project_id, record.active_seconds,
                                  record.idle_seconds, owed.note});
    if (sent.session) return settle_owed(controller, "delivered");
    if (sent.refused) return give_up_refused(controller, "stop", sent.error);
    owed.answers_since_lost = 0;
    if (sent.unanswered != record.stop_unanswered) {
        record.stop_unanswered = sent.unanswered;
        write_progress_record(controller, record);
    }
}

// Time on a task or project, which a booking could deliver.
bool has_count(const PersistedProgress& record) {
    return (record.task_id || record.project_id) && (record.active_seconds > 0 || record.idle_seconds > 0);
}

// A session open on the record's task (or, without one, its project) after a booking whose answer was lost is
// that booking.
bool is_the_booking(const client::SessionStatus& open, const PersistedProgress& record) {
    if (record.task_id) return open.task_id == record.task_id;
    return !open.task_id && open.project_id == record.project_id;
}

// The owed record's counters raised to what the service holds, when it holds more: what goes out never lowers it.
void raise_record(AgentController& controller, PersistedProgress& record, std::uint64_t active_seconds,
                  std::uint64_t idle_seconds) {
    if (active_seconds <= record.active_seconds && idle_seconds <= record.idle_seconds) return;
    record.active_seconds = std::max(record.active_seconds, active_seconds);
    record.idle_seconds = std::max(record.idle_seconds, idle_seconds);
    write_progress_record(controller, record);
}

// The record's time goes to the service as a session of its own: started with its totals, then stopped at once.
// The task may hold more by now (a session the web app ran on it since): a booking never lowers it, so it never
// goes out without the task's time, whose read is tried again with the owed work when it fails. Answers whether
// the answer read before is still good to read on. `recorded` is the task's time when the caller has just read it.
bool book(AgentController& controller, std::optional<client::TaskTimeTracking> recorded = std::nullopt) {
    OwedStop& owed = *controller.owed_stop;
    PersistedProgress& record = owed.record;
    if (record.task_id) {
        bool refused = false;
        if (!recorded) recorded = client::fetch_task_time_tracking(*controller.api_client, *record.task_id, &refused);
        if (!recorded && refused) {
            give_up_refused(controller, "read of the task's time for the booking", "nothing is booked");
            return true;
        }
        if (!recorded) {
            OV_WARN(kTarget, "Could not read the time of task {} to book session {} (will retry)", *record.task_id,
                    record.session_id);
            return false;
        }
        // The task holds the count already (the stop arrived after all, or a session since carried it on the task,
        // whose counters are its running totals): a booking would add a session nobody opened, and no time.
        if (recorded->active_seconds >= record.active_seconds && recorded->idle_seconds >= record.idle_seconds) {
            settle_owed(controller, "the task holds it already");
            return true;
        }
        raise_record(controller, record, recorded->active_seconds, recorded->idle_seconds);
    }
    Sent started = send(controller, {"start", record.task_id, record.project_id, record.active_seconds,
                                     record.idle_seconds, std::nullopt});
    if (started.refused) {
        give_up_refused(controller, "booking", started.error);
        return true;
    }
    if (!started.session) {
        OV_WARN(kTarget, "Could not book the time of session {} before its stop (will retry): {}", record.session_id,
                started.error);
        if (started.unanswered) {
            record.booking_unanswered = true;
            owed.answers_since_lost = 0;
            write_progress_record(controller, record);
        }
        return false;
    }
    OV_INFO(kTarget, "Booked {}s active / {}s idle of session {}, closed before its stop", record.active_seconds,
            record.idle_seconds, record.session_id);
    // From here the stop is owed to the booked session.
    record.session_id = started.session->id.value_or("");
    record.booking_unanswered = false;
    record.stop_unanswered = false;
    write_progress_record(controller, record);
    send_owed_stop(controller);
    return false;
}

}  // namespace

void read_record_for_controller(AgentController& controller, bool at_start_up) {
    auto stored = load_progress(controller.progress_file);
    if (!stored || stored->session_id.empty()) return;
    bool theirs = stored->account_id ? controller.account_id.empty() || *stored->account_id == controller.account_id
                                     : at_start_up;
    if (!theirs) {
        controller.foreign_progress.store(true, std::memory_order_release);
        OV_INFO(kTarget, "The progress file holds a session another account counted: it is kept for that account");
        return;
    }
    std::lock_guard owner(controller.session_mutex);
    controller.owed_counts = stored->owed_counts;
    if (stored->stop_owed) {
        controller.owed_stop = OwedStop{*stored, std::nullopt};
        controller.stopped_session = stored->session_id;
        return;
    }
    // The session goes on as the run that wrote the record counted it, from now until the service's first answer
    // confirms or books it; an action before that answer credits it from here.
    {
        std::lock_guard lock(controller.snapshot_mutex);
        SessionSnapshot& snapshot = controller.session_snapshot;
        snapshot = {stored->task_id, stored->active_seconds, stored->idle_seconds, stored->session_id};
        if (snapshot.task_id && snapshot.task_id->empty()) snapshot.task_id.reset();
        snapshot.project_id = stored->project_id;
        snapshot.counting = stored->on_break ? CountingMode::Break : CountingMode::Work;
        snapshot.mark = controller.clock();
        snapshot.presence = controller.boot_clock();
        snapshot.unsent = true;
        if (stored->idle_settings) {
            snapshot.stop_after = stored->idle_settings->disable_idle ? 0 : stored->idle_settings->allowance;
            snapshot.disable_idle = stored->idle_settings->disable_idle;
        }
    }
    {
        std::lock_guard lock(controller.session_id_mutex);
        controller.current_session_id = stored->session_id;
    }
    controller.paused.store(stored->on_break, std::memory_order_release);
    // The member's action the last run had not settled is settled by this run's first answers, from its click.
    Moment now = click_moment(controller);
    auto restored = [&](const std::optional<RecordedAction>& kept) -> std::optional<UnsettledAction> {
        if (!kept) return std::nullopt;
        return restored_action(*kept, now);
    };
    controller.unsettled_action = restored(stored->unsettled_action);
    controller.late_action = restored(stored->late_action);
    controller.record_to_take_up = std::move(*stored);
}

RecordedAction recorded_action(const UnsettledAction& action) {
    return RecordedAction{action.action,
                          action.session_id,
                          action.active_seconds,
                          action.idle_seconds,
                          action.answers,
                          action.click.at.time_since_epoch().count(),
                          action.click.boot.time_since_epoch().count()};
}

UnsettledAction restored_action(const RecordedAction& kept, const Moment& now) {
    Moment click{Instant(Instant::duration(kept.click_ns)), BootInstant(BootInstant::duration(kept.click_boot_ns))};
    if (click.at > now.at || click.boot > now.boot) click = now;
    return UnsettledAction{kept.action, kept.answers, kept.session_id, kept.active_seconds, kept.idle_seconds, click};
}

void book_gone_session(AgentController& controller, const std::string& session_id, const client::SessionUpdate& stop) {
    OV_INFO(kTarget, "Session {} of the progress record is closed on the service: its count is booked, and nothing "
                     "is tracked until a session is started", session_id);
    owe_stop(controller, session_id, stop, false);
    settle_owed_stop(controller, nullptr);
}

void close_stopped_session(AgentController& controller, const std::string& session_id,
                           const client::SessionUpdate& stop, const client::SessionStatus& answer) {
    if ((answer.id && !answer.id->empty()) || session_id.empty()) return forget_closed_session(controller);
    forget_closed_session(controller);
    OV_INFO(kTarget, "The stop of session {} found it closed on the service already", session_id);
    book_gone_session(controller, session_id, stop);
    // The booking names the session it opened and closed; the one the tracker may still hold is the member's stopped
    // one, which its next tick must drop rather than book again.
    controller.stopped_session = session_id;
}

bool settle_owed_stop(AgentController& controller, const nlohmann::json* session) {
    OwedStop& owed = *controller.owed_stop;
    PersistedProgress& record = owed.record;
    client::SessionStatus open = client::parse_session_status(session);
    std::string id = open.id.value_or("");
    // The session the member's own start opened (its answer named it) replaced whatever was open, the booking too:
    // it is the member's to count, never the booking to close. Another open in its place (the web app's) came after
    // it, so after the booking as well: no booking goes out while the agent holds a session.
    bool members = !id.empty() && session_id_in_hand(controller).has_value();
    if (!id.empty() && id != record.session_id && record.booking_unanswered && !members &&
        is_the_booking(open, record)) {
        // The booking went through after all: that session is the agent's own, to close, never to count.
        OV_INFO(kTarget, "Session {} is the booking of session {} whose answer was lost", id, record.session_id);
        record.session_id = id;
        record.booking_unanswered = false;
        record.stop_unanswered = false;
        write_progress_record(controller, record);
        send_owed_stop(controller);
        return false;
    }
    if (!id.empty() && id == record.session_id) {
        // A stop whose answer was lost may still be landing: only a later answer that still shows the session
        // open says it did not, and the stop goes out again.
        if (record.stop_unanswered && owed.answers_since_lost++ == 0) return false;
        // The session may hold more than the record: an action whose answer never came carried a later count.
        // The stop never sends less than the service holds.
        raise_record(controller, record, open.active_seconds, open.idle_seconds);
        send_owed_stop(controller);
        return false;
    }
    if (!id.empty()) {
        // A stop that never reached the service leaves a count it may not hold: it stays owed beside the open
        // session, to be booked once none is open. So does one whose answer was lost on a task: it may never have
        // landed, and the booking reads the task's time first, which holds the count when it did. (A project's
        // count can't be told apart from one it holds, and a second booking would count it twice.)
        if (!record.stop_unanswered || record.task_id)
            owe_count(controller.owed_counts, OwedCount{record.session_id, record.task_id, record.project_id,
                                                        record.active_seconds, record.idle_seconds,
                                                        OwedWhy::StopUndelivered});
        settle_owed(controller, "another session is open");
        return true;
    }
    if (record.stop_unanswered) {
        // The stop may have come after the service closed the session (abandoned meanwhile), and then it holds
        // nothing of the count: a task that holds less than the stop carried has it booked.
        if (record.task_id) {
            bool refused = false;
            auto recorded = client::fetch_task_time_tracking(*controller.api_client, *record.task_id, &refused);
            if (!recorded && !refused) return false;
            if (recorded && (recorded->active_seconds < record.active_seconds ||
                             recorded->idle_seconds < record.idle_seconds)) {
                record.stop_unanswered = false;
                write_progress_record(controller, record);
                return book(controller, recorded);
            }
        }
        settle_owed(controller, "the service had it");
        return true;
    }
    // A booking whose answer was lost may still be landing too: it is made again only once a later answer still
    // shows no session.
    if (record.booking_unanswered && owed.answers_since_lost++ == 0) return true;
    record.booking_unanswered = false;
    if (!has_count(record)) {
        settle_owed(controller, "nothing to book");
        return true;
    }
    return book(controller);
}

bool settle_owed_stop_before_action(AgentController& controller, bool member_stop) {
    if (!controller.owed_stop) return false;
    client::SessionRead read = client::fetch_current_session_promptly(controller.api_client, controller.action_read_wait);
    if (std::holds_alternative<client::SessionReadFailed>(read)) {
        // Nothing says where the stop stands: an action with no session of its own in hand would land on the one the
        // member stopped.
        return !session_in_hand(&controller);
    }
    const nlohmann::json* session = std::get_if<nlohmann::json>(&read);
    client::SessionStatus open = client::parse_session_status(session);
    // The member's own stop of that session carries the owed totals itself, with the member's note.
    if (member_stop && open.id && *open.id == controller.owed_stop->record.session_id) return true;
    settle_owed_stop(controller, session);
    return controller.owed_stop && open.id && *open.id == controller.owed_stop->record.session_id;
}

void settle_owed_stop_by_member(AgentController& controller, const std::string& session_id) {
    if (!controller.owed_stop || controller.owed_stop->record.session_id != session_id) return;
    settle_owed(controller, "carried by the member's stop");
}

bool book_owed_count(AgentController& controller) {
    if (controller.owed_stop || controller.owed_counts.empty()) return true;
    controller.owed_stop = OwedStop{owed_booking_record(controller.owed_counts.front(), controller.account_id),
                                    std::nullopt};
    controller.owed_counts.erase(controller.owed_counts.begin());
    OV_INFO(kTarget, "No session is open: the count of session {} kept beside the last one is booked",
            controller.owed_stop->record.session_id);
    write_progress_record(controller, controller.owed_stop->record);
    return settle_owed_stop(controller, nullptr);
}

std::optional<OwedCount> carry_owed_count(AgentController& controller, const std::string& task_id) {
    auto carried = take_owed_on_task(controller.owed_counts, task_id);
    if (carried) OV_INFO(kTarget, "The count owed on task {} goes on with the session open on it", task_id);
    return carried;
}

}  // namespace ov::agent
