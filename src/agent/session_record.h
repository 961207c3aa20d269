// The life of the progress record beyond a running tracker's saves: read when a controller is made, booked when
// the session it names is gone at the first answer, owed when a stop could not be delivered, and settled by the
// service's answers.
#pragma once

#include <nlohmann/json.hpp>

#include "agent/controller.h"

namespace ov::agent {

// A controller just made, before it serves any command, takes up the progress file a previous run left: time
// the service never received is this run's to deliver before anything else happens to it. A counted session is
// the controller's at once (an action credits it, get_session shows it) and the tracker's at its first tick; a
// stop still owed waits for the service's first answer. A record of another account, or one naming no account
// that any run but the one at the start-up finds, is that account's to deliver: this controller neither writes
// nor removes it.
void read_record_for_controller(AgentController& controller, bool at_start_up);

// The member's pause or resume as the record keeps it, and back: the click on both monotonic clocks. A click the
// clocks put ahead of `now` (a reboot since) counts from now.
RecordedAction recorded_action(const UnsettledAction& action);
UnsettledAction restored_action(const RecordedAction& kept, const Moment& now);

// The session a record named is gone at the service's first answer: nobody started what would be counted from
// here, so its count is booked (a "start" with its task, project and totals, then its "stop" at once) and the
// tracker counts nothing more. `stop` carries the counted totals. Call with the session's owner held.
void book_gone_session(AgentController& controller, const std::string& session_id, const client::SessionUpdate& stop);

// The member's stop of the counted `session_id` went through: the session is closed for the agent. An answer that
// names no session means the service had closed it already (abandoned, or stopped elsewhere while this run counted
// it from the record), without the time counted since the last sync that reached it: the count `stop` carries is
// booked, as the service's first answer would have. Call with the session's owner held.
void close_stopped_session(AgentController& controller, const std::string& session_id,
                           const client::SessionUpdate& stop, const client::SessionStatus& answer);

// The service's answer (its session object, or null for none) settles a stop still owed. The session it names
// is still open: the stop goes out with the owed totals, or, after a stop that went out unanswered, once a later
// answer still shows it open. Gone after a stop that went out unanswered: that stop arrived. Gone otherwise: the
// service closed it before the stop could reach it, so the time is booked, then closed; a booking whose answer
// was lost is the session then open on the record's task or project, closed with the record's totals. Another
// session open: the owed one is over. A request the service refuses outright ends it with a warning; no
// connection, a 5xx or a lost answer is tried again at the next answer. Answers whether the answer is read on as
// usual (false: it is out of date, the next poll reads the service afresh). Call with the session's owner held.
bool settle_owed_stop(AgentController& controller, const nlohmann::json* session);

// The member's stop still owed came before any later action of the member's: with the service's answer read first,
// it is settled as at a tick (delivered, booked, or over with another session open) before the action goes out. A
// member's stop (`member_stop`) of the session the owed stop is for carries the owed totals itself instead.
// Answers whether the session the member stopped may still be open (the stop still owed on it, or, with no
// session of the action's own in hand, the service could not be read): a pause or resume must not go out on it.
// Call with the session's owner held.
bool settle_owed_stop_before_action(AgentController& controller, bool member_stop);

// The member's stop of `session_id` went through: a stop owed for that session went with it. Call with the
// session's owner held.
void settle_owed_stop_by_member(AgentController& controller, const std::string& session_id);

// With no session open on the service, the count kept beside the last one is booked as an owed stop's. Answers as
// settle_owed_stop does. Call with the session's owner held.
bool book_owed_count(AgentController& controller);

// A session on the owed count's task is taken up: a task's counters are its running totals, so the count goes on
// with that session, and is owed no more. Answers the count the session's totals must reach, or nullopt when it is
// not that task's. Call with the session's owner held.
std::optional<OwedCount> carry_owed_count(AgentController& controller, const std::string& task_id);

}  // namespace ov::agent
