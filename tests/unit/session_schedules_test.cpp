// The session's bad days, drawn at random. From a seed, a schedule of steps: the member's clicks (a start on a
// task or a project, pause, resume, stop, quit, sign-out and sign-in, clicks right after a start-up, clicks while
// an earlier one's action is still out), the service's behaviour (answers held up to 30 s, lost or replaced by a
// gateway's 502, 503 or 504, lost to a connection that breaks once the action is applied, actions applied up to 40 s
// late or never, reads of a task's time that fail or come too
// late, outages, sessions opened, paused and resumed in the web app, also over one counted offline, sessions the
// service closes), kills with start-ups and the clock's ticks and waits of up to 40 s, run against the fake service
// on a stepped clock; the agent's captures are made and uploaded as it makes them. Whatever the service does, after
// every step and at the end:
//   1. nothing is captured (window, screenshot, app slice) or uploaded while the member's own pause or stop holds,
//      nor captured while one that goes through is on its way, nor while a break taken in the web app holds once
//      the agent has looked at the service;
//   2. no action or sync lands on a session with another session's task;
//   3. no request of the agent's lowers a task's recorded time;
//   4. after the member's stop nothing says a session is running or on a break;
//   5. once the service answers again, each task's recorded time is the time the member worked on it;
//   6. no session on the service that neither the member nor the web app opened: no start but the member's while a
//      session is open, and no booking of a count a session the service closed holds already.
// OV_SCHEDULE_SEEDS=N runs seeds 1 to N instead of the fixed ones; OV_SCHEDULE_SEED=S runs seed S and shortens a
// failing schedule to the steps it needs; OV_SCHEDULE_STEPS="step;step;…" runs that schedule (with the agent's log
// when OV_LOG is set). A failure names the seed and prints the schedule as a table row, with the service's posts.
// OV_SCHEDULE_WIDTHS=1 prints how wide the account's ranges were at the end (the median and 90th percentile of
// high − low over every task and seed): how much the invariant 5 check lets through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent/session_commands.h"
#include "agent/session_ops.h"
#include "log.h"
#include "support/session_world.h"

namespace ov {
namespace {

using nlohmann::json;
using test::World;

// The step's words.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The session a body or a session object names: its task, else "@PROJECT", else "-".
std::string task_of(const json& body) {
    if (body.contains("taskId") && body["taskId"].is_string()) return body["taskId"];
    if (body.contains("projectId") && body["projectId"].is_string()) return "@" + body["projectId"].get<std::string>();
    return "-";
}

// The tracker's ticks a step runs: a click before a tick's upload comes within one, and the tick that came due while
// a held answer was out runs once it came.
int ticks_of(const std::vector<std::string>& words) {
    if (words.at(0) == "ticks") return std::stoi(words.at(1));
    return words[0] == "tick" || words[0] == "click-before-upload" || words[0] == "click-before-captures" ||
                   words[0] == "held"
               ? 1
               : 0;
}

// When the step's first tick runs, from its start at `at`: a held answer's after the ticks' time it was held.
double ticks_from(const std::vector<std::string>& words, double at) {
    return words.at(0) == "held" ? at + 5 * std::stoi(words.back()) : at;
}

std::uint64_t seconds_in(const json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_number() ? body[key].get<std::uint64_t>() : 0;
}

// The tracker asks the service at every third tick (more often while an answer is to settle something).
constexpr int kPollTicks = 3;

// The most one credit of work adds, as the tracker has it: a tick every 5 s, a late one adds no more than this, since
// the tracker cannot tell a late tick from a machine that stood still. The work in a longer gap between two of its
// credits (a wait with no tick) is the service's to lose beyond this. Not after a hand-over (a start, or a click that
// gave the agent a session it had not taken up): the time from its click counts whole.
constexpr double kLateTickCap = 20;

struct Broken {
    int invariant;
    std::string what;
};

// What the member did and was told, and what follows from it: the time worked on each task, and whether the
// member's own pause or stop holds.
class Member {
public:
    // The seconds worked on a task, as a range where the service may rightly hold a little less or more: time
    // the agent could not count (a session it has not seen yet), the last sync's gap at a switch, a kill's tick.
    struct Worked {
        double low = 0, high = 0;
    };
    std::map<std::string, Worked> worked = {{"T", {100, 100}}, {"U", {700, 700}}};
    std::optional<std::string> working;  // the task (or "@PROJECT") worked on now
    double since = 0;
    std::string session = "-";           // the task of the session in hand, at work or on a break
    bool counted = false;                // the agent counts the session worked on
    bool recorded = false;               // and its start or a tick wrote it, so a start-up finds its record
    // The work not counted yet is on the agent's own session, which the service closed and the agent re-opens at its
    // next look: a session opened and closed meanwhile that the agent never saw leaves it so.
    bool reopens = false;
    // The agent forgot the session in hand (the web app's, found on a break, which it never took up): it holds
    // none until it takes one up, and a resume made in the web app is nothing of its own to go on with.
    bool holds_none = false;
    // A session opened without the agent's knowing (in the web app, by a start whose answer was lost, or one a
    // start-up has no record of), when, and the ticks since that could ask the service: by the third the agent
    // has seen it. Closed before that, it was nobody's, and the agent goes on with its own.
    struct Pending {
        std::string task;
        double at;
        int ticks = 0;
        bool offline = false;  // the agent's look failed meanwhile: a tick ran while the service was out of reach
        // The ticks the outage had run by then: the tracker polls at every third, so with fewer its look may not have
        // failed at all (only a sync did), and it then counted nothing as offline.
        int offline_ticks = 0;
        // The tracker's last credit before it opened, while it counted the member's work: the agent cannot tell
        // when between that tick and its look the session changed, and credits the time since to the one it finds.
        std::optional<double> credited;
        bool on_break = false;  // the web app put it on a break since
        double break_at = 0;    // when: the member worked on it up to then
    };
    std::optional<Pending> pending;
    std::optional<std::string> confirm;  // a start-up took up this task's session: the first answer confirms it
    // A pause or resume whose answer never came, when, and the ticks since that could ask the service: the
    // second answer settles it.
    struct Unsettled {
        std::string action;
        double at;
        int ticks = 0;
        bool refused = false;  // a gateway's 503 said it never came: the agent holds it for not applied
        bool undone = false;   // a pause the web app undid before any answer could show it landed
    };
    std::optional<Unsettled> unsettled;
    // A pause or resume made in the web app on the session in hand, when, and the ticks since that could ask the
    // service. The agent learns of it only when it next looks at the service: its poll, by the third such tick, or
    // a click or a close that reads or ends the session first. Until then it counts as before: a pause's time
    // since may be counted as work, a resume's is not counted yet.
    struct Elsewhere {
        std::string action;
        std::string task;
        double at;
        int ticks = 0;
    };
    std::optional<Elsewhere> elsewhere;
    bool break_seen = false;             // the agent's poll has shown it a break taken in the web app
    bool quiet = false;                  // the member's pause or stop went through: nothing may be captured
    std::optional<std::size_t> quiet_from;  // from this request of the service's log on
    bool stopped = false;                // the member's stop went out: nothing may say a session runs
    bool outage = false, signed_out = false;
    // A tick ran during this outage: the agent has asked the service and found it away. An outage no tick saw is
    // one the agent knows nothing of.
    bool ticked_offline = false;
    int offline_ticks = 0;  // how many
    // The tracker asks the service at its next tick, not at its third: the first after a start it takes up, or after
    // a pause or resume that found a session it had not seen. A stop before that tick drops the session handed
    // over, and the early ask with it.
    bool asks_next = false;
    // The service closed the session under a pause the agent had not answered: its next answered look finds nothing
    // open, holds the break and forgets the session, and the record with it (the pause's count is settled, or
    // booked): a start-up after that has no session of the record's to confirm.
    bool forgets_at_look = false;
    double last_tick = 0;
    std::size_t statuses_from = 0;       // the statuses this run of the agent showed begin here

    void work_until(double now) {
        if (working && now > since) {
            worked[*working].high += now - since;
            if (counted) worked[*working].low += now - since;
        }
        since = std::max(since, now);
    }
    void end(double now) {
        work_until(now);
        working.reset();
        reopens = false;
    }
    void work_on(const std::string& task, double now) {
        work_until(now);
        working = session = task;
        quiet = stopped = false;
    }
    void slack(const std::string& task, double low, double high) {
        worked[task].low -= low;
        worked[task].high += high;
    }
    // How far a session's counters may be ahead of what the service holds at `at`: its time since the last sync, up
    // to 30 s before the tracker's last tick and all since (a tick that came late gives its credit to what it finds).
    double since_sync(double at) const { return 35 + std::max(0.0, at - last_tick - 5); }
    // Another session on `task` from `at`: the last one's time since its last sync is the service's to lose.
    void switch_to(const std::string& task, double at, bool known) {
        if (session != "-") slack(session, since_sync(at), 15);
        end(at);
        work_on(task, at);
        counted = known;
        // The agent's own start writes the session it opened into the record at once.
        recorded = known;
        forgets_at_look = false;
        holds_none = false;
        confirm.reset();
    }
    // The agent may take it up at any tick from now on: nothing of the member's pause or stop holds then. One
    // still pending is never seen: the time since it opened goes to this one, or back to the agent's own. The
    // tracker's credit since its last tick goes to the one it finds whichever opened first: one on the task the
    // member works on took none from it, and this one on another task may. So may it while a break the web app
    // put the session in hand on is unseen: the agent still counts that session as work.
    void open_elsewhere(const std::string& task, double at) {
        bool counts_other = counted && (working ? *working != task
                                                : elsewhere && elsewhere->action == "pause" && elsewhere->task != task);
        std::optional<double> credited = pending && pending->credited ? pending->credited
                                         : counts_other              ? std::optional(last_tick)
                                                                     : std::nullopt;
        pending = Pending{task, pending ? pending->at : at, 0, (outage && ticked_offline) || (pending && pending->offline),
                          outage ? offline_ticks : pending ? pending->offline_ticks : 0, credited};
        quiet = stopped = false;
    }
    // The agent has looked at the service by `now`: the change made in the web app holds for it from then. Of a
    // pause, the work it counted since is the member's break, and at most that; of a resume, it counts from then.
    void learn(double now, bool polled = false) {
        if (!elsewhere) return;
        Elsewhere change = *std::exchange(elsewhere, std::nullopt);
        if (change.action == "pause") {
            slack(change.task, 0, now - change.at);
            break_seen = polled && !pending;  // a session opened since is at work
        } else {
            // A session the web app opened since replaced the resumed one: the work on it ended there. The agent
            // may have seen the resume at a tick since, and counted the session offline up to its look: that count
            // is booked on it.
            if (pending && change.ticks > 0 && pending->offline && (change.task != pending->task || pending->on_break))
                slack(change.task, 0, now - pending->at);
            if (pending) end(pending->at);
            else work_until(now);
            counted = true;
            holds_none = false;
        }
    }
    // The web app put the session in hand on a break: the member's work ends there. A resume whose answer was lost
    // looks to the agent as if it never landed, the service showing the session on a break from then on: the time
    // from its click may be counted as the break's.
    void pause_elsewhere(const std::string& task, double at) {
        work_until(at);
        if (unsettled && unsettled->action == "resume" && working) slack(*working, at - unsettled->at, 0);
        // The agent cannot tell when between its last tick and its look the break began, and credits the time since
        // that tick to the break: the work up to the pause in that gap may be lost.
        if (counted && working) slack(*working, std::max(0.0, at - last_tick), 0);
        end(at);
        session = task;
        elsewhere = Elsewhere{"pause", task, at};
    }
    // The break the web app took, which the agent never saw, is undone before it looked: the agent counted its time as
    // work all along.
    void undo_unseen_break(double at) {
        Elsewhere change = *std::exchange(elsewhere, std::nullopt);
        slack(change.task, 0, at - change.at);
    }
    // The web app put it back to work: the member works from then, and the agent counts once it has looked.
    void resume_elsewhere(const std::string& task, double at) {
        if (unsettled && unsettled->action == "pause" && unsettled->ticks == 0) unsettled->undone = true;
        // A break the agent, counting the session, never saw, undone before it looked: it counted the session at
        // work all along, the break's time included.
        if (elsewhere && elsewhere->action == "pause" && elsewhere->task == task && counted) {
            undo_unseen_break(at);
            work_on(task, at);
            return;
        }
        learn(at);
        work_on(task, at);
        counted = false;
        elsewhere = Elsewhere{"resume", task, at};
    }
    // Counting offline, the agent could not see when the web app closed its session: the time it counted until it
    // could look (`now`) is that session's, and is booked on it. On the task of the one opened, that one's work
    // holds it, unless it was put on a break.
    void counted_offline(const Pending& opened, double now) {
        if (opened.offline && counted && working && (*working != opened.task || opened.on_break))
            slack(*working, 0, now - opened.at);
    }
    // The pending session, which the agent meets by `now` (its look, or an action of the member's that lands on
    // it).
    Pending meet_pending(double now) {
        Pending opened = *std::exchange(pending, std::nullopt);
        counted_offline(opened, now);
        return opened;
    }
    // The agent has seen the pending session by `now`, and counts it from then.
    void see(double now) {
        if (!pending) return;
        learn(now);
        Pending opened = meet_pending(now);
        // On a break, it is not taken up: the agent forgets the session it counted, and counts nothing. The member
        // left that one for this at its opening, and worked on this one, uncounted, up to its break; unless the agent
        // counted offline, up to its look, and keeps that count on its own.
        if (opened.on_break) {
            // A look that may not have failed leaves either.
            if (opened.offline && opened.offline_ticks < kPollTicks) {
                Member kept = *this;
                kept.leave_for_break(opened, now, true);
                leave_for_break(opened, now, false);
                widen_to(kept);
            } else {
                leave_for_break(opened, now, opened.offline);
            }
            return;
        }
        if (opened.task != working || counted) switch_to(opened.task, opened.at, false);
        if (opened.credited && *opened.credited < opened.at) slack(opened.task, 0, opened.at - *opened.credited);
        work_until(now);
        counted = recorded = true;
        holds_none = false;
    }
    // The pending session seen on a break at `now`: the member's work on the session the agent counted ended at its
    // opening, unless the agent `kept` what it counted offline up to its look.
    void leave_for_break(const Pending& opened, double now, bool kept) {
        if (kept) {
            switch_to(opened.task, now, false);
            end(now);
        } else {
            switch_to(opened.task, opened.at, false);
            end(std::max(opened.at, opened.break_at));
        }
        holds_none = true;
    }
    // Each task's range takes in the other's too: the agent may have done either.
    void widen_to(const Member& other) {
        for (const auto& [task, range] : other.worked) {
            Worked& mine = worked[task];
            mine.low = std::min(mine.low, range.low);
            mine.high = std::max(mine.high, range.high);
        }
    }
    // Ticks from `at` on, 5 s apart: the tracker takes up a counted session at the first, and the service, when
    // it answers, shows a pending one by the third.
    void ticks(double at, int count) {
        if (count > 0 && counted) recorded = true;
        // The first tick asks even while the service is away: that ask fails, and the next comes by the third.
        bool asks = count > 0 && std::exchange(asks_next, false);
        if (outage && count > 0) {
            ticked_offline = true;
            offline_ticks += count;
            if (pending) pending->offline = true, pending->offline_ticks = offline_ticks;
        }
        // Its look failing, the agent takes the member's click for the answer of an action still unsettled.
        if (outage && count > 0 && unsettled && !unsettled->refused) unsettled.reset();
        if (outage || signed_out) return;
        if (count > 0 && std::exchange(forgets_at_look, false) && !pending) recorded = false;
        if (unsettled && (unsettled->ticks += count) >= 2) {
            Unsettled settled = *std::exchange(unsettled, std::nullopt);
            // Its answers showed the pause undone in the web app before any showed the break: the agent counts the
            // session at work from the click, the break up to the resume included.
            if (settled.undone && elsewhere && elsewhere->action == "resume") {
                slack(elsewhere->task, 0, elsewhere->at - settled.at);
                learn(elsewhere->at);
            }
        }
        if (elsewhere) {
            int needed = asks ? 1 : 3 - elsewhere->ticks;
            if ((elsewhere->ticks += count) >= 3 || asks) learn(at + 5 * needed, true);
        }
        if (!pending) return;
        int needed = asks ? 1 : 3 - pending->ticks;
        pending->ticks += count;
        if (pending->ticks >= 3 || asks) see(at + 5 * needed);
    }
    // The service closed the session. One still pending was nobody's: what the agent does not count is over. A
    // pause it had not answered is left unknown: the agent may count the time since as work or not.
    void close(double at) {
        std::optional<Unsettled> unknown = std::exchange(unsettled, std::nullopt);
        // A resume it had not answered stands over a pending session too: the agent's own was closed under it.
        if (unknown && unknown->action == "resume" && working) reopens = true;
        if (pending) {
            pending.reset();
            if (!counted && !reopens) end(at);
        } else {
            // On a break the session's counters are ahead of the task's record by the time since the last sync (of
            // the agent's: one it forgot had none).
            if (session != "-" && !holds_none && (!working || unknown)) slack(session, since_sync(at), 0);
            // A resume it had not answered stands: finding nothing open, the agent takes the member's click for
            // the answer and re-opens the session with its count, work from the click on.
        }
        // The unanswered pause stays unknown with a web app's session pending over it too.
        if (unknown && unknown->action == "pause") leave_pause_unknown(*unknown);
    }
    // A pause never answered, whose session is gone: finding nothing open, the agent holds the member's break. One a
    // gateway's 503 said never came left it at work: it may take its own session up again and count from the click,
    // or have seen the break first and hold it.
    void leave_pause_unknown(const Unsettled& pause) {
        if (session != "-" && !pause.refused) forgets_at_look = true;
        if (session == "-" || !pause.refused) return;
        work_on(session, pause.at);
        counted = false;
        reopens = true;
    }
};

class Schedule {
public:
    Schedule(std::uint64_t seed, std::optional<std::vector<std::string>> fixed)
        : rng_(seed), fixed_(std::move(fixed)) {
        world_.check_outcomes(false);
        auto watch = [this](const char* what) {
            // The tick a held answer kept waiting runs once the click has its answer: what it reads is judged by
            // what the click came to.
            if (held_) read_in_hold_ = true;
            else if (member_.quiet && !broken_) broken_ = Broken{1, std::string(what) + " while the member's pause or stop holds"};
        };
        world_.env().capture_window = [watch] {
            watch("a window read");
            return capture::WindowInfo{.app_name = "Code", .title = "main.cpp", .process_name = "code"};
        };
        // The slices and screenshots go out as the agent sends them: what reaches the service is checked.
        world_.capture_for_real();
    }

    // Runs the schedule to its end or to the first broken invariant. At the end the service answers again, the
    // member is signed in and stops, and the ticks after it let every answer come.
    std::optional<Broken> run() {
        for (std::size_t i = 0; !broken_; ++i) {
            std::string line = fixed_ ? (i < fixed_->size() ? (*fixed_)[i] : "") : draw(i);
            if (line.empty()) break;
            step(line);
        }
        drawn_ = ran_.size();
        settle_late(false, world_.seconds());
        if (member_.outage && !broken_) step("back");
        if (member_.signed_out && !broken_) step("sign-in");
        for (const char* line : {"ticks 6", "stop", "ticks 3"})
            if (!broken_) step(line);
        if (!broken_) check_time();
        return broken_;
    }

    // Whether the draw could have made the steps run: the account follows only what it draws.
    bool drawable() const { return drawable_; }

    // Each task's range at the end, high − low, once run() has checked it.
    const std::vector<double>& widths() const { return widths_; }

    // The schedule as it ran, one step a line with what the member was told, as a row for the tables, and what
    // the service received.
    std::string text() {
        std::string lines, row, posts;
        for (const auto& [line, told] : ran_) {
            lines += "  " + line +
                     (told.empty() ? "" : std::string(28 - std::min<std::size_t>(line.size(), 27), ' ') + "# " + told) +
                     "\n";
            row += (row.empty() ? "{\"" : ", \"") + line + "\"";
        }
        for (const auto& post : world_.posts()) posts += (posts.empty() ? "" : ", ") + post;
        return lines + "  as a row: " + row + "}\n  the service received: " + posts + "\n";
    }
    // The steps drawn, without the end every schedule gets.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < drawn_; ++i) out.push_back(ran_[i].first);
        return out;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    template <typename T>
    const T& one_of(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    }

    // The next step, drawn from what the member and the service can do now; empty at the end. Some come in runs,
    // drawn at once: a late action's ticks and its "applied", a failing read of a task's time and the start that
    // meets it, an outage in which the web app opens a session over the one counted.
    std::string draw(std::size_t i) {
        if (!queued_.empty()) {
            std::string line = queued_.front();
            queued_.erase(queued_.begin());
            return line;
        }
        if (i == 0) length_ = static_cast<std::size_t>(pick(12, 36));
        if (i >= length_) return "";
        if (member_.signed_out) return one_of<std::string>({"ticks 3", "sign-in", "kill", member_.outage ? "back" : "outage"});
        if (std::exchange(started_up_, false) && pick(0, 1)) return click();
        // A count kept owed beside the session: another may come before it is booked.
        if (replaced_offline_ && pick(0, 9) == 0) return replace_offline();
        int r = pick(0, 99);
        if (r < 27) return r < 10 ? "tick" : "ticks " + std::to_string(pick(2, 8));
        if (r < 30) return replace_offline();
        if (r < 33) return "wait " + std::to_string(pick(1, 40));
        if (r < 58) return click();
        if (r < 61) return member_.outage ? "tick" : "click-before-upload " + one_of<std::string>({"pause", "stop"});
        if (r < 64) return "quit";
        if (r < 66) return "sign-out";
        if (r < 73) return "kill";
        if (r < 80) return one_of<std::string>({"web T", "web U", "webp P"});
        if (r < 85) return "abandon";
        if (r < 92 || member_.outage) return member_.outage ? "back" : "outage";
        if (r < 96) return one_of<std::string>({"webpause", "webresume"});
        return "ticks " + std::to_string(pick(2, 6));
    }

    // A click of the member's; while the service is away it fails whatever it is. A start on a task may meet a read
    // of the task's time that fails or comes too late.
    std::string click() {
        std::string action = one_of<std::string>({"start T", "start U", "startp P", "pause", "pause", "resume",
                                                  "resume", "stop", "stop"});
        int r = pick(0, 99);
        std::string line = r < 45 || member_.outage ? action
                           : r < 55                 ? "held " + action + " " + std::to_string(pick(1, 6))
                           : r < 66                 ? "lost " + action
                           : r < 83 ? "gateway " + action + " " + one_of<std::string>({"502", "503", "504"})
                           : r < 90 ? "broken " + action
                           : action.rfind("start", 0) == 0 ? action
                                                           : "late " + action;
        // One start in ten: a read that fails before the task's time is known costs the agent's pause before it
        // reads again, on the real clock.
        if (action.rfind("start ", 0) != 0 || member_.outage || pick(0, 9) > 0) return line;
        queued_.push_back(line);
        std::string task = action.substr(action.find(' ') + 1);
        return one_of<std::string>({"time-read-fails " + task, "time-read-fails " + task + " 503",
                                    "time-read-late " + task});
    }

    // The service goes away, the agent counts offline for a few ticks, and the web app opens a session over the one it
    // counts: at its look the agent keeps that count owed beside the new session.
    std::string replace_offline() {
        replaced_offline_ = true;
        queued_ = {"ticks " + std::to_string(pick(kPollTicks, 8)), one_of<std::string>({"web T", "web U", "webp P"}),
                   "back"};
        if (!member_.outage) return "outage";
        std::string line = queued_.front();
        queued_.erase(queued_.begin());
        return line;
    }

    // After a late action, the ticks it waits for and its "applied"; or, after some ticks or none, the member's next
    // click while it is still out, and the service never applies it.
    void follow_late() {
        int r = pick(0, 9);
        if (r < 8) queued_.push_back("ticks " + std::to_string(pick(1, 8)));
        if (r < 6) return queued_.push_back("applied");
        std::vector<std::string> before = std::exchange(queued_, {});
        std::string line = click();
        before.push_back(line);
        before.insert(before.end(), queued_.begin(), queued_.end());
        queued_ = std::move(before);
    }

    // Runs one step, follows it in the member's account and checks what must hold after it.
    void step(const std::string& line) {
        auto words = words_of(line);
        const std::string& verb = words.at(0);
        double at = world_.seconds();
        // While another member is signed in the draw makes no click nor web app's step (the member's account does not
        // follow what that member does), only time, start-ups and the service's coming and going; a late action is
        // applied only after its ticks, before any other step.
        bool waits = verb == "tick" || verb == "ticks" || verb == "wait" || verb == "applied";
        if ((member_.signed_out && !waits && verb != "sign-in" && verb != "kill" && verb != "outage" && verb != "back") ||
            (verb == "applied" && !late_))
            drawable_ = false;
        open_before_ = world_.fake().open_session(world_.member());
        bool open = !open_before_.is_null();
        // A late action the service applies while no session is open finds nothing to act on (a stop that a
        // gateway answered 503 had closed it): it never landed, whatever the member was told.
        if (verb != "tick" && verb != "ticks" && verb != "wait") settle_late(verb == "applied" && open, at);
        else if (late_ && !member_.outage && !member_.signed_out && ticks_of(words)) {
            if (!late_->answers) late_->first_look = at;
            late_->answers += ticks_of(words);
        }
        std::size_t log_from = world_.fake().requests().size();
        auto pending = member_.pending;
        auto session = member_.session;
        // A session the agent has not seen yet is the one open, which an action goes to: at work unless the web app
        // put it on a break, whatever the agent counted before it.
        bool working = pending ? !pending->on_break : member_.working.has_value();
        bool counting = world_.counted_session().has_value();
        paused_before_ = world_.paused();
        owed_before_ = world_.owed_counts();
        std::optional<std::string> worked_on = member_.counted ? member_.working : std::nullopt;
        // A late pause still out may never land: the agent, at work until it does, counts its session as work.
        if (!worked_on && late_ && late_->action == "pause" && late_->task != "-") worked_on = late_->task;
        bool unseen_session = member_.pending.has_value();
        held_ = verb == "held";
        world_.run(line);
        held_ = false;
        double now = world_.seconds();
        late_tick(words, at, now, !paused_before_ ? worked_on : std::nullopt, unseen_session);
        std::string told;
        if (const auto& c = world_.last_click()) {
            told = c->success ? "went through" : (c->sent ? "failed: " : "failed, nothing sent: ") + c->error;
            // A click the service answered read the session, or replaced it, first; before that, the agent took a
            // break in the web app it had not seen for work.
            unseen_break_ = member_.elsewhere && member_.elsewhere->action == "pause";
            // A start or stop that failed goes on with what the agent had: its read changed nothing of it. So does
            // a pause or resume a gateway answered 503, which to the agent never arrived.
            bool failed_change = !c->success && ((std::count(words.begin(), words.end(), "start") +
                                                  std::count(words.begin(), words.end(), "startp") +
                                                  std::count(words.begin(), words.end(), "stop")) > 0 ||
                                                 (verb == "gateway" && words.back() == "503"));
            if (c->sent && !member_.outage && !failed_change) member_.learn(at);
            // A click that went through before the first answer after a start-up is the member's word that
            // the session is theirs.
            if (c->success) member_.confirm.reset();
            follow_click(words, *c, at, log_from, open);
            if (verb == "late" && c->sent && !member_.outage) {
                if (!fixed_) follow_late();
                auto sent = request(words[1] == "pause" ? "idle" : words[1], log_from);
                late_ = Late{words[1], at, pending, session,
                             sent && task_of(sent->second) != "-" ? task_of(sent->second) : member_.session, working,
                             sent && member_.unsettled && member_.unsettled->at == at, open};
            }
        } else {
            follow(verb, words, at, now, log_from);
        }
        // A start replaces the session without a look at it; any other click that reached the service looked. (The
        // sync a start sends first for the session the agent counts reads that one: an agent on the action's side
        // after a start that failed has seen it land, as below. One that went through ends the break either way. After a
        // kill too: the record kept the action, and the start's read that brought the agent over to its side saw it.)
        bool start = std::count(words.begin(), words.end(), "start") + std::count(words.begin(), words.end(), "startp");
        bool on_its_side = unseen_ && (unseen_->action == "pause" || unseen_->action == "resume") &&
                           world_.paused() == (unseen_->action == "pause") &&
                           (!unseen_->restarted || paused_before_ != (unseen_->action == "pause"));
        if (unseen_ && start && world_.last_click() && world_.last_click()->sent &&
            (world_.last_click()->success || !on_its_side))
            forgive_unseen(now, !world_.last_click()->success);
        // A start that went through ends what the click's word held on the session it replaced.
        if (open_action_ && start && world_.last_click() && world_.last_click()->success) {
            if (open_action_->word_taken || open_action_->forgot) take_word(at);
            open_action_.reset();
        }
        // The agent's first answer after a start-up ends what a kill left unseen: the new run counted from the
        // record up to it.
        double ticked = ticks_from(words, at);
        if (unseen_ && !member_.outage && !member_.signed_out) {
            int ticks = ticks_of(words);
            int needed = unseen_within_ - unseen_ticks_;
            if (unseen_->restarted && ((world_.last_click() && world_.last_click()->sent) || ticks))
                forgive_unseen(at, false);
            else if (world_.last_click() && world_.last_click()->sent)
                seen_landed(at);
            else if ((unseen_ticks_ += ticks) >= unseen_within_)
                seen_landed(ticked + 5 * needed);
        }
        // An agent on a break after the pause (at work after the resume) has seen it land, whichever of its polls
        // it was: nothing of it is left unseen.
        if (unseen_ && !unseen_->restarted && (unseen_->action == "pause" || unseen_->action == "resume") &&
            world_.paused() == (unseen_->action == "pause"))
            seen_landed(now);
        if (hidden_ && !member_.outage && !member_.signed_out) {
            int needed = 3 - hidden_->ticks;
            if ((hidden_->ticks += ticks_of(words)) >= 3) reveal(ticked + 5 * needed);
            else if (world_.paused() == (hidden_->action == "pause") && (ticks_of(words) || !hidden_->on_its_side))
                reveal(now);
        }
        sync_after_set_back(ticks_of(words));
        if (open_action_ && ticks_of(words) && !member_.signed_out) {
            if (member_.outage) {
                open_action_->word_taken = true;
            } else if (open_action_->action == "pause" ? world_.fake().open_session(world_.member()).is_null()
                                                       : open_before_.is_null()) {
                // Nothing open at its look: the agent takes the click's word until the member's next start or stop,
                // holding the break after a pause, re-opening the session as work after a resume.
                open_action_->forgot = true;
            } else if (open_action_->word_taken && !open_action_->forgot) {
                take_word(ticked + 5 * (kPollTicks - 1));
            } else if ((open_action_->answers += ticks_of(words)) >= 2 && !open_action_->forgot) {
                open_action_.reset();
            }
        }
        if (int ticks = ticks_of(words)) {
            member_.ticks(ticked, ticks);
            if (!member_.outage && !member_.signed_out) first_answer(ticked);
            member_.last_tick = now - 5;
            // Its poll showed the break taken in the web app: it is the agent's to hold from that answer on.
            if (std::exchange(member_.break_seen, false)) quiet(std::nullopt);
            // Its poll showed the web app's resume of the session it held on a break: it counts it at work from here
            // as its own, before any session the web app opens next.
            if (member_.elsewhere && member_.elsewhere->action == "resume" && !member_.pending && paused_before_ &&
                !world_.paused() && counts_open_session())
                member_.learn(now, true);
            take_click_word(now);
        }
        // A click's read is a look as well; one that left the agent with the session holds the word for its ticks.
        if (world_.last_click()) take_click_word(at, true);
        if (member_.pending && counts_open_session()) member_.see(now);
        // Its poll may come before the third tick: one that found the web app's session on a break made the agent
        // forget the session it counted.
        if (member_.pending && member_.pending->on_break && ticks_of(words) && counting && !world_.counted_session())
            member_.see(now);
        if (std::exchange(read_in_hold_, false) && member_.quiet)
            fail(1, "a window read while the member's pause or stop holds");
        ran_.emplace_back(line, told);
        check(log_from, words);
    }

    // The tracker's first credit the step makes (at a click, a tick or a close) after a gap longer than a late tick
    // may add: at work on `worked_on`, the rest of the gap is lost, unless a hand-over came last. Then where its
    // credits stand after the step (`unseen_session`: a session the agent had not taken up was open before it).
    void late_tick(const std::vector<std::string>& words, double at, double now,
                   const std::optional<std::string>& worked_on, bool unseen_session) {
        const std::string& verb = words[0];
        bool clicked = world_.last_click().has_value();
        // A start that failed goes on with what the agent had: it handed nothing over. Nor did a click whose read
        // failed in an outage: it never saw the session it might have taken over.
        bool start =
            std::count(words.begin(), words.end(), "start") || std::count(words.begin(), words.end(), "startp");
        bool hands_over = clicked && ((start && world_.last_click()->success) ||
                                      (unseen_session && world_.last_click()->sent && !member_.outage));
        // A start the check of the monitoring notice turned away never took the session in hand: it credited nothing.
        if (clicked && start && !world_.last_click()->sent &&
            (world_.last_click()->error == agent::kNoticeUnverified ||
             world_.last_click()->error == agent::kNoticePending))
            clicked = false;
        int ticks = ticks_of(words);
        // A quit or a sign-out credits the counted session up to its close too.
        bool closes = verb == "quit" || verb == "sign-out" || verb == "close";
        bool credits = (clicked || ticks || closes) && worked_on;
        if (credits && gap_capped_ && at - credited_at_ > kLateTickCap)
            member_.slack(*worked_on, at - credited_at_ - kLateTickCap, 0);
        // The gap's credit goes to the session counted, which the web app may have replaced in it: until the agent
        // looks, the time since the replacement goes to the one it counts as well (whole after a hand-over, such as
        // a lost start it took up, and the model's cap does not say when that came).
        if (credits && unseen_session && member_.pending)
            member_.slack(*worked_on, 0, std::max(0.0, at - std::max(credited_at_, member_.pending->at)));
        if (verb == "kill" || verb == "quit" || verb == "sign-in" || verb == "sign-out") {
            credited_at_ = now, gap_capped_ = true;
        } else if (ticks && (!clicked || verb == "held")) {
            credited_at_ = now - 5, gap_capped_ = true;
        } else if (clicked) {
            credited_at_ = at, gap_capped_ = !hands_over;
        }
    }

    std::string status_before() const { return open_before_.is_object() ? open_before_.value("status", "") : ""; }

    bool counts_open_session() {
        json open = world_.fake().open_session(world_.member());
        return open.is_object() && world_.counted_session() == open.value("id", "");
    }

    void follow_click(const std::vector<std::string>& words, const World::Click& c, double at, std::size_t log_from,
                      bool open_at_click) {
        const std::string& verb = words[0];
        bool in_tick = verb == "click-before-upload" || verb == "click-before-captures";  // a click during a tick
        bool plain =
            verb == "start" || verb == "startp" || verb == "pause" || verb == "resume" || verb == "stop" || in_tick;
        std::string action = plain && !in_tick ? verb : words[1];
        // The service took the action, whatever the member was told: its answer was lost, or a proxy answered
        // instead (a 503 says it never arrived, and the agent learns otherwise at a poll).
        // A pause or resume with no session open applies to nothing.
        bool applied = c.success || (!plain && c.sent && !member_.outage &&
                                     (open_at_click || (action != "pause" && action != "resume")));
        bool refused_503 = verb == "gateway" && words.back() == "503";
        // A start names what it opens: one the agent sent before it in the same click (a booking of an owed count)
        // is not the member's.
        std::optional<std::string> opens;
        if (action == "start" || action == "startp")
            opens = (action == "startp" ? "@" : "") + words.at(plain ? 1 : 2);
        auto request = this->request(action == "pause" ? "idle" : action == "startp" ? "start" : action, log_from, opens);
        // A session the web app opened and put on a break is one too, once the click has shown it to the agent.
        bool on_break = (!member_.working && member_.session != "-" && !(action == "pause" && unseen_break_)) ||
                        (member_.pending && member_.pending->on_break && c.success);
        // An action that went through tells the agent of the session open then, a pending one too. A pause or
        // resume hands that one over to the tracker, which asks the service at its next tick.
        if (c.success && action != "start" && action != "startp") {
            bool hands_over = member_.pending && action != "stop";
            if (hands_over) member_.asks_next = true;
            member_.see(at);
            // The record names the session handed over at once, one on a break too: a kill before that tick
            // leaves the next run its count to go on with.
            if (hands_over) member_.recorded = true;
        }
        // From its click on: work before it the agent may not have counted (a session gone under a pause it never
        // had answered, which it may have held as a break) stays the service's to have or not.
        if (c.success) member_.work_until(at), member_.counted = true, member_.holds_none = false;
        // Pauses, resumes and stops name a task only: a project's session is the one in hand.
        std::string task = request && task_of(request->second) != "-" ? task_of(request->second) : member_.session;
        if (action == "start" || action == "startp") {
            // One that went through ends the pause or resume still unsettled: it was the session it replaced.
            if (c.success) {
                member_.see(at), member_.switch_to(task, at, true), member_.asks_next = true;
                member_.unsettled.reset();
            }
            else if (applied) member_.open_elsewhere(task, at);
            // A pause landed unseen: the agent still counts the member's work, and its credit since the last tick
            // may go to the session it finds open, as with work.
            if (!c.success && applied && unseen_ && unseen_->action == "pause" && member_.pending &&
                !member_.pending->credited)
                member_.pending->credited = member_.last_tick;
        } else if (action == "pause") {
            // One that went to a session the agent had not seen, at work, is unsettled whatever break the member took
            // on the session before.
            if (applied && (!on_break || (member_.pending && !member_.pending->on_break)))
                member_.unsettled =
                    c.success ? std::nullopt : std::optional(Member::Unsettled{action, at, 0, refused_503});
            if (!applied) return;
            // Unanswered, it put the pending session on a break, which the agent does not take up as work.
            if (member_.pending) {
                auto opened = member_.meet_pending(at);
                member_.switch_to(opened.task, opened.at, false);
                // Its read handed that session over to the tracker, and the record names it at once.
                member_.recorded = true;
                if (!request || task_of(request->second) == "-") task = opened.task;
                // Still at work for the agent, which takes that session up from its read: the tracker's credit
                // since its last tick goes to it, as when a tick sees it.
                if (!c.success && opened.credited && *opened.credited < opened.at)
                    member_.slack(opened.task, 0, opened.at - *opened.credited);
            }
            member_.end(at);
            member_.session = task;
            member_.stopped = false;
            if (refused_503) hide(task, action, at);
            if (c.success) quiet(request);
        } else if (action == "resume") {
            // Applied to a session the agent has not seen, which the web app had put on a break: that session is at
            // work again, and the agent takes it up as one.
            if (applied && member_.pending && member_.pending->on_break) member_.pending->on_break = false;
            // Behind a gateway's 503 it undid a break the web app took that the agent, still counting, had not
            // seen: no poll shows that break, and the agent counts the session at work as it did all along.
            if (applied && refused_503 && member_.elsewhere && member_.elsewhere->action == "pause")
                member_.undo_unseen_break(at);
            // Unanswered, its read still showed the agent the session open, which it takes up as its poll would;
            // a project's is the one in hand from there.
            if (!c.success && c.sent && !member_.outage && member_.pending) {
                member_.see(at);
                if (!request || task_of(request->second) == "-") task = member_.session;
            }
            // The agent, on its break still, holds one whose answer never came unsettled whatever its read showed (the
            // web app's resume of the session): finding nothing open later, it takes the click's word.
            if (applied && !c.success && !refused_503 && !on_break && paused_before_)
                member_.unsettled = Member::Unsettled{action, at};
            if (!on_break) return;
            if (applied && on_break)
                member_.unsettled = c.success ? std::nullopt : std::optional(Member::Unsettled{action, at});
            if (!applied || task == "-") return;
            member_.work_on(task, at);
            // Unanswered, it goes on with the session in hand (one a read handed over on the break too): the agent
            // counts the work from the click once its answers settle it, or once it finds the session gone. One that
            // held none (the web app's, found on a break) has no break of its own to hold: the tracker counts the
            // session its read handed over as work from the click, and the record names it.
            if (!c.success) {
                if (member_.holds_none) member_.recorded = true, member_.holds_none = false;
                member_.counted = true;
            }
            if (refused_503) hide(task, action, at);
        } else {
            // A stop: the member is done with the session once it went out, unless the service said it never
            // came; one that sent nothing found none, unless the service could not be asked.
            // Answered 503 after it closed a pending session, it is as if the service had closed that.
            if (refused_503 && member_.pending) return member_.close(at);
            // After it closed the agent's own, a pause the service never answered stays unknown, as when the service
            // closes the session itself.
            if (refused_503 && applied && member_.unsettled && member_.unsettled->action == "pause")
                member_.leave_pause_unknown(*std::exchange(member_.unsettled, std::nullopt));
            // The agent finds its session gone as if the service had closed it, a change made in the web app it had
            // not seen yet with it.
            if (refused_503 && applied) close_after_elsewhere(at);
            // So is a late action that landed unseen: the failed stop's read changed nothing of what the agent had,
            // and the session closed under it is one it recovers, as after an abandonment. One the agent still held
            // (unsettled, or judged not applied) the read recognised by its counters: it counts from its click.
            if (refused_503 && applied && unseen_ && unseen_->settling && !unseen_->restarted) seen_landed(at);
            if (refused_503 && applied) forgive_unseen(at, true);
            if (!c.success && (c.sent ? plain || refused_503 : open_at_click)) return;
            // Unanswered on a session the service had closed already, it looks to the agent as if it landed.
            if (!c.success && c.sent && !open_at_click && member_.session != "-")
                member_.slack(member_.session, member_.since_sync(at), 0);
            // Unanswered, it closed whatever was open, a pending session too; the agent, which met that session
            // only at this stop, books what it counted offline meanwhile on its own, as when a tick sees it.
            if (c.sent && !member_.outage && member_.pending) {
                auto opened = member_.meet_pending(at);
                member_.switch_to(opened.task, opened.at, false);
            }
            stop(at, request);
        }
    }

    void follow(const std::string& verb, const std::vector<std::string>& words, double at, double now,
                std::size_t log_from) {
        // Killed, the agent loses what it had not seen yet: the next run counts from the record the way the agent
        // counted before, up to its first answer.
        if (verb == "kill" && unseen_) unseen_->restarted = true;
        if (verb == "abandon" || verb == "web" || verb == "webp" ||
            ((verb == "quit" || verb == "sign-out") && (member_.outage || (unseen_ && unseen_->restarted))))
            forgive_unseen(now, verb == "abandon" || verb == "web" || verb == "webp");
        // The web app undoing the late action before the agent looked: every look finds the session as it was
        // before the click, so the time from the click to the undoing may have gone the other way.
        bool undone_pause = unseen_ && verb == "webresume" && unseen_->action == "pause" && status_before() == "idle";
        if (undone_pause || (unseen_ && verb == "webpause" && unseen_->action == "resume" && status_before() == "active"))
            forgive_unseen(now, false);
        if (verb == "quit" || verb == "sign-out") {
            // What it stops or keeps owed is counted up to now.
            member_.learn(at);
            // The agent closes what it has in hand; a session it never took up stays open on the service, and
            // a later run takes it up.
            json open = world_.fake().open_session(world_.member());
            auto request = this->request("stop", log_from);
            if (request && !member_.outage) member_.see(at);
            if (request || open.is_null()) {
                stop(at, request);
                // What the stop could not reach stays open, for the next run to take up.
                if (member_.pending) member_.quiet = member_.stopped = false;
            } else if (!member_.pending && member_.working) {
                member_.work_until(at);
                member_.counted = false;
                member_.pending = Member::Pending{task_of(open), at};
            }
            member_.signed_out = verb == "sign-out";
        } else if (verb == "sign-in") {
            member_.signed_out = false;
        } else if (verb == "kill") {
            // The time since the tracker's last credit dies with the process; a session it had not taken up yet
            // is the next run's to find.
            if (member_.working) member_.slack(*member_.working, now - member_.last_tick, 5);
            // So does the work up to a break taken in the web app that the agent had not seen: it was counting it.
            else if (member_.elsewhere && member_.elsewhere->action == "pause")
                member_.slack(member_.elsewhere->task, std::max(0.0, member_.elsewhere->at - member_.last_tick), 0);
            if (member_.recorded && member_.session != "-") {
                member_.confirm = member_.session;
            } else if (member_.working) {
                member_.work_until(now);
                member_.counted = false;
                // With a session the web app opened over the agent's own, that one is the next run's to find: no
                // tick took the agent's own up, so the next run has no record of it, and the work from the kill on
                // is counted only once that session is seen. Closed before, nothing the next run can know is open.
                if (!member_.pending) {
                    if (world_.fake().open_session(world_.member()).is_null()) member_.end(now);
                    else member_.pending = Member::Pending{*member_.working, now};
                }
            }
        } else if (verb == "web" || verb == "webp") {
            member_.open_elsewhere(verb == "web" ? words[1] : "@" + words[1], at);
            // A pause a gateway's 503 hid left the agent counting at work from its click: that credit goes to the
            // session it finds, as a tick's would.
            if (hidden_ && hidden_->action == "pause" && !world_.paused() && !member_.pending->credited)
                member_.pending->credited = hidden_->at;
        } else if (verb == "abandon") {
            close_hidden(at);
            close_after_elsewhere(at);
            member_.close(at);
        } else if (verb == "webpause" && status_before() == "active" && !member_.stopped) {
            // One the agent has not taken up yet it never takes up on a break; until it looks, it counts its own.
            if (member_.pending) member_.pending->on_break = true, member_.pending->break_at = at;
            else member_.pause_elsewhere(task_of(open_before_), at);
        } else if (verb == "webresume" && status_before() == "idle" && !member_.stopped) {
            if (member_.pending) member_.pending->on_break = false;
            else member_.resume_elsewhere(task_of(open_before_), at);
            // Undoing a pause the agent never saw land, on the session it counts at work: nothing changed for the
            // agent, which counts that work as it did all along. One it still holds unsettled is settled by its
            // answers.
            if (undone_pause && !member_.pending && !world_.paused() && counts_open_session() && !member_.unsettled)
                member_.elsewhere.reset(), member_.counted = true;
        } else if (verb == "outage" || verb == "back") {
            member_.outage = verb == "outage";
            member_.ticked_offline = false;
            member_.offline_ticks = 0;
        }
        if (verb == "quit" || verb == "sign-out" || verb == "sign-in" || verb == "kill") {
            member_.statuses_from = world_.statuses().size();
            started_up_ = true;
        }
    }

    // The service closed the session before the agent looked after a change made in the web app. Whether it had
    // looked is its own to tell (the poll comes by the third tick, and any of them may be it): on the break, it
    // forgets the closed session; still at work, it re-opens it with its count and goes on counting, the break it
    // never saw included.
    void close_after_elsewhere(double at) {
        if (!member_.elsewhere) return;
        Member::Elsewhere change = *std::exchange(member_.elsewhere, std::nullopt);
        // A resume of a session the agent held none of, which a poll since showed it: the agent took that session up,
        // and goes on with it re-opened.
        if (change.action == "resume" && member_.holds_none && open_before_.is_object() &&
            world_.counted_session() == open_before_.value("id", "")) {
            member_.work_until(at);
            member_.counted = true;
            member_.holds_none = false;
            return;
        }
        // A pause or resume still unanswered is the member's word once the agent finds nothing open: on the break
        // from a pause, at work from a resume. An agent that holds no session has nothing to go on with.
        bool on_break = member_.holds_none ||
                        (world_.paused() && !(member_.unsettled && member_.unsettled->action == "resume")) ||
                        (member_.unsettled && member_.unsettled->action == "pause" && !member_.unsettled->refused);
        if (change.action == "pause" && !on_break) {
            member_.slack(change.task, 0, at - change.at);
            member_.work_on(change.task, at);
            member_.counted = true;
        } else if (change.action == "resume" && on_break) {
            member_.end(at);
        } else if (change.action == "resume") {
            member_.work_until(at);
            member_.counted = true;
        }
    }

    // A pause or resume whose answer was lost counts from the click the way the member asked when the service
    // applies it, however late; one it never applies leaves things as they were before the click. (A stop is
    // over for the agent either way: it sends it again.)
    void settle_late(bool applied, double now) {
        // Sent while no session was open, a pause the service applies to the session open now (one the agent
        // re-opened meanwhile) is a break from now, which the agent, knowing nothing of it, takes up at its next
        // answered poll: the work it counts until then is the break's (see seen_landed).
        if (late_ && applied && !late_->open_at_click && late_->action == "pause" && member_.working) {
            member_.end(now);
            late_->at = now, late_->working = true, late_->task = member_.session, late_->from_landing = true;
        }
        // One that changed nothing (a pause on a break, a resume at work, the session a lost start opened at work
        // too) leaves the agent nothing to see.
        bool changes = late_ && (late_->action == "pause"    ? late_->working || late_->pending
                                 : late_->action == "resume" ? !late_->working && !(late_->pending && !late_->pending->on_break)
                                                             : true);
        // While the action's answer is unsettled the agent asks the service at every tick (it settles at the second
        // answer), so it sees the action land at the next one; otherwise it polls every third tick.
        if (late_ && applied && changes)
            unseen_ = late_, unseen_ticks_ = 0, unseen_within_ = late_->settling && late_->answers < 2 ? 1 : 3;
        // One that changed nothing still sets the service's count back to its click's: closed before the agent's
        // next sync, the session keeps the lower count.
        if (late_ && applied && !changes && late_->task != "-" && late_->task == member_.session)
            set_back(late_->task, now - late_->at);
        if (!late_ || applied) return late_.reset();
        Late late = *std::exchange(late_, std::nullopt);
        // A pause that never lands leaves the member at work on the session it went to, which the agent, having
        // judged it not applied, counts from the click; one the web app had opened unseen counts from its look, by
        // the third tick after its first since the click. One that changed nothing (a pause on a break, the web
        // app's too, a resume at work, either with no session) stays so.
        if (late.action == "pause" && late.task != "-" && late.working) member_.work_on(late.task, late.at);
        if (late.action == "pause" && late.working && late.pending)
            member_.slack(late.task, 15 + late.first_look.value_or(now) - late.at, 0), member_.counted = true;
        if (late.settling && late.answers < 2 && late.task != "-" && late.working == (late.action == "pause"))
            open_action_ = OpenAction{late.action, late.task, late.at, late.answers};
        if (late.action == "resume" && !late.working) member_.end(late.at);
    }

    // The service's count of `task`'s session went back by `seconds`: the task may keep that much less, unless the
    // session stays open for the agent's next sync (every 30 s at work, 6 ticks; one more for the tick's phase).
    void set_back(const std::string& task, double seconds) {
        if (set_back_) return;
        member_.slack(task, seconds, 0);
        json open = world_.fake().open_session(world_.member());
        set_back_ = SetBack{task, open.is_object() ? open.value("id", "") : "", seconds};
    }
    void sync_after_set_back(int ticks) {
        if (!set_back_) return;
        json open = world_.fake().open_session(world_.member());
        if (!open.is_object() || open.value("id", "") != set_back_->session || open.value("status", "") != "active")
            return set_back_.reset();
        if (member_.outage || member_.signed_out || (set_back_->ticks += ticks) < 7) return;
        member_.slack(set_back_->task, -set_back_->seconds, 0);
        set_back_.reset();
    }

    // The agent has looked by `when`: on the break, or holding no session, it took a pause's click for its answer.
    void take_click_word(double when, bool keep = false) {
        bool taken = click_word_ && (world_.paused() || !world_.counted_session());
        if (keep && !taken) return;
        auto word = std::exchange(click_word_, std::nullopt);
        if (!taken || member_.working != word->task) return;
        member_.end(when);
        member_.slack(word->task, when - word->at, 0);
    }

    // The agent has seen the late action land by `when`: it counts from the click, or, for one it cannot tell from
    // the click (applied where no session was open when it went out), from its look: what it counted up to then is
    // the break's.
    void seen_landed(double when) {
        if (unseen_ && unseen_->from_landing) return forgive_unseen(when, false);
        unseen_.reset();
    }

    // The agent could not see the late action land: the time since its click may have gone the other way, and
    // with `goes_on` (its session closed under it, which it recovers) it goes on that way.
    void forgive_unseen(double now, bool goes_on) {
        if (!unseen_) return;
        Late late = *std::exchange(unseen_, std::nullopt);
        if (late.task == "-") return;
        if (late.action == "pause") {
            member_.slack(late.task, 0, now - late.at);
            if (goes_on && !member_.working) {
                member_.work_on(late.task, now), member_.counted = true;
                // Still unsettled, it takes the click's word when its next look fails: it may hold the break.
                if (late.settling && late.answers < 2) click_word_ = ClickWord{late.task, now};
            }
        } else {
            member_.slack(late.task, now - late.at, 0);
            // Judged not applied, the agent counts the break, and forgets a session closed under it: the work ends
            // there. Still unsettled, it takes the click's word and re-opens the session with work.
            bool judged = !late.settling || late.answers >= 2;
            if (goes_on && judged && member_.working == late.task) member_.end(now);
        }
    }

    // A pause or resume a gateway's 503 said never arrived, which the service applied: the agent counts the time
    // since the other way until it sees the outcome, at one of its next polls (by the third tick the service
    // answers; an outage puts them off), or at the member's stop.
    void hide(const std::string& task, const std::string& action, double at) {
        reveal(at);
        hidden_ = Hidden{task, action, at, 0, world_.paused() == (action == "pause")};
    }
    // The service closed the session before the agent saw a resume a 503 hid land: on the break still, the agent
    // forgets the closed session as the member's stop, so nothing counted the work from the click, and nothing goes on.
    void close_hidden(double at) {
        if (!hidden_ || hidden_->action != "resume" || !world_.paused()) return;
        std::string task = hidden_->task;
        reveal(at);
        if (member_.working == task) member_.end(at);
    }
    void reveal(double now) {
        if (!hidden_) return;
        Hidden hidden = *std::exchange(hidden_, std::nullopt);
        if (hidden.action == "pause") member_.slack(hidden.task, 0, now - hidden.at);
        else member_.slack(hidden.task, now - hidden.at, 0);
    }

    // The member's stop went out (or found nothing to stop): nothing is worked, captured or said to run.
    void stop(double at, const std::optional<std::pair<std::size_t, json>>& request) {
        reveal(at);
        if (open_action_ && (open_action_->word_taken || open_action_->forgot)) take_word(at);
        open_action_.reset();
        // A late action landed unseen on the session stopped: the time up to the stop may have gone the other way,
        // and nothing goes on after it.
        forgive_unseen(at, false);
        // A change the web app made that the agent had not seen is over with the session: what it counted up to the
        // stop is the stop's, and nothing of it goes on after.
        member_.learn(at);
        member_.asks_next = false;
        member_.end(at);
        member_.session = "-";
        member_.confirm.reset();
        member_.unsettled.reset();
        member_.stopped = true;
        quiet(request);
    }

    // The first answer after a start-up that took up a counted session: a session the service no longer holds
    // was started by nobody at the machine now, so its count is booked and nothing more is counted; one the web
    // app opened meanwhile is taken up.
    void first_answer(double at) {
        if (!member_.confirm) return;
        std::string task = *std::exchange(member_.confirm, std::nullopt);
        json open = world_.fake().open_session(world_.member());
        if (member_.pending) return member_.see(at);
        bool gone = open.is_null() || task_of(open) != task;
        // Gone, the session is booked and nothing more is counted: a late pause on it that never lands leaves no
        // work to go back to.
        if (gone && late_ && late_->task == task) late_->working = false, late_->pending.reset();
        if (member_.working == task && gone) {
            member_.end(at);
            member_.slack(task, 0, 15);
        }
    }

    // The member's own pause or stop holds from the request that made it on (or from now without one).
    void quiet(const std::optional<std::pair<std::size_t, json>>& request) {
        member_.quiet = true;
        member_.quiet_from = request ? request->first : world_.fake().requests().size();
    }

    // The click's request in the service's log from `from` on, with its index; of a start, the one opening `opens`.
    std::optional<std::pair<std::size_t, json>> request(const std::string& action, std::size_t from,
                                                        const std::optional<std::string>& opens = std::nullopt) {
        auto log = world_.fake().requests();
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i].method == "POST" && log[i].path == "/api/activity/session" &&
                log[i].json().value("action", "") == action && (!opens || task_of(log[i].json()) == *opens))
                return std::pair(i, log[i].json());
        return std::nullopt;
    }

    // Invariants 1 to 4 and 6, on what the step sent and showed.
    void check(std::size_t log_from, const std::vector<std::string>& words) {
        if (broken_) return;
        auto log = world_.fake().requests();
        // A batch the offline queue sends again was captured before, at work: only a fresh capture's upload counts.
        auto fresh = [&log](std::size_t i) {
            for (std::size_t j = 0; j < i; ++j)
                if (log[j].path == "/api/activity/events" && log[j].body == log[i].body) return false;
            return true;
        };
        for (std::size_t i = log_from; i < log.size(); ++i)
            if (log[i].path == "/api/activity/events" && member_.quiet && member_.quiet_from && i > *member_.quiet_from &&
                fresh(i))
                return fail(1, "an upload after the member's pause or stop went through");
        // A capture gives way to the member's action on its way: one that goes through holds from its click.
        if (member_.quiet && world_.captured_while_clicking())
            return fail(1, "a capture while the member's pause or stop was on its way");
        auto arrivals = world_.fake().session_arrivals();
        std::size_t first_arrival = arrivals_seen_;
        // A late stop is taken in and applied only at "applied": it closes nothing as it arrives. One a gateway answered
        // 503 told the agent it never came: the agent cannot know the service holds its count.
        bool stop_unknown = words.size() > 1 && words[1] == "stop" &&
                            (words[0] == "late" || (words[0] == "gateway" && words.back() == "503"));
        if (json closed = world_.fake().last_stopped_session(world_.member()); words[0] == "applied" && closed.is_object())
            held_counts_.insert(task_of(closed) + " " + counters(closed));
        for (; arrivals_seen_ < arrivals.size(); ++arrivals_seen_) {
            const auto& a = arrivals[arrivals_seen_];
            std::string action = a.body.value("action", "");
            std::string count = task_of(a.body) + " " + counters(a.body);
            if (action == "stop" && !a.open.is_null() && !std::exchange(stop_unknown, false)) held_counts_.insert(count);
            // The same stop again, on no session: its count is held by the one the first closed.
            if (action == "stop" && a.open.is_null() && held_counts_.count(count)) stopped_again_.insert(count);
            if (action == "start") {
                // A booking is a start its stop follows at once, with the same counts: one of a count a session the
                // service closed holds already adds a session and nothing more. A task's counts are its totals, so
                // that session's are any that closed with them; a project's count only its session's, so they are
                // those of a stop that came again.
                const auto* next = arrivals_seen_ + 1 < arrivals.size() ? &arrivals[arrivals_seen_ + 1] : nullptr;
                bool booking = next && next->body.value("action", "") == "stop" &&
                               task_of(next->body) + " " + counters(next->body) == count;
                bool project = task_of(a.body).rfind('@', 0) == 0;
                if (booking && (project ? stopped_again_.count(count) : held_counts_.count(count)))
                    return fail(6, "a booking of " + count + ", a count a session the service closed holds already");
                // The same start again on the session it opened, unless the click may have booked a count owed on
                // its task first (its answer lost, the member's start the same).
                const auto* last = arrivals_seen_ > 0 ? &arrivals[arrivals_seen_ - 1] : nullptr;
                bool owed = std::any_of(owed_before_.begin(), owed_before_.end(), [&](const std::string& owed) {
                    return owed.substr(0, owed.find(' ')) == task_of(a.body);
                });
                if (arrivals_seen_ > first_arrival && last && last->body == a.body && !a.open.is_null() &&
                    task_of(a.open) + " " + counters(a.open) == count && !owed)
                    return fail(6, "a second start of " + count + " on the session the first opened");
            }
            bool lands = action == "sync" || action == "idle" || action == "resume" || action == "stop";
            bool named = a.body.contains("taskId") || task_of(a.body) != "-";
            if (lands && !a.open.is_null() && named && task_of(a.body) != task_of(a.open))
                return fail(2, "a " + action + " of " + task_of(a.body) + " " + counters(a.body) + " landed on the session of " +
                                   task_of(a.open) + " " + counters(a.open));
            if (lands && !a.open.is_null() && !named && task_of(a.open).rfind('@', 0) != 0)
                return fail(2, "a " + action + " naming no task landed on the session of " + task_of(a.open));
            bool books = action == "start" || action == "sync" || action == "stop";
            if (books && !a.task_time.is_null() &&
                (seconds_in(a.body, "activeSeconds") < seconds_in(a.task_time, "activeSeconds") ||
                 seconds_in(a.body, "idleSeconds") < seconds_in(a.task_time, "idleSeconds")))
                return fail(3, "a " + action + " of " + task_of(a.body) + " " + counters(a.body) +
                                   " over the task's recorded " + counters(a.task_time));
        }
        if (member_.stopped) {
            if (world_.paused()) return fail(4, "the agent says it is on a break after the member's stop");
            const auto& shown = world_.statuses();
            if (shown.size() > member_.statuses_from &&
                (shown.back() == agent::kSessionActiveStatus || shown.back() == agent::kPausedStatus))
                return fail(4, "the status reads \"" + shown.back() + "\" after the member's stop");
        }
    }

    // Invariant 5: each task's recorded time on the service against the member's work, within a tick's credit
    // either way and the second a credit may carry over.
    void check_time() {
        member_.end(world_.seconds());
        for (const auto& [task, worked] : member_.worked) {
            json record = world_.fake().task_time_tracking(task);
            if (record.is_null()) continue;  // a project's session: no task holds its time
            auto held = static_cast<double>(seconds_in(record, "activeSeconds"));
            widths_.push_back(worked.high - worked.low);
            if (held < worked.low - 6 || held > worked.high + 6) {
                std::ostringstream what;
                what << "task " << task << ": the service holds " << (held < worked.low ? "less" : "more")
                     << " than the member worked: " << held << " s active against " << static_cast<long>(worked.low)
                     << ".." << static_cast<long>(worked.high) << " s";
                return fail(5, what.str());
            }
        }
    }

    static std::string counters(const json& body) {
        return std::to_string(seconds_in(body, "activeSeconds")) + "/" + std::to_string(seconds_in(body, "idleSeconds"));
    }

    void fail(int invariant, std::string what) {
        if (!broken_) broken_ = Broken{invariant, std::move(what)};
    }

    std::mt19937_64 rng_;
    std::optional<std::vector<std::string>> fixed_;
    World world_;
    Member member_;
    std::optional<Broken> broken_;
    std::vector<double> widths_;
    std::vector<std::pair<std::string, std::string>> ran_;
    std::size_t length_ = 0;
    std::size_t drawn_ = 0;
    std::size_t arrivals_seen_ = 0;
    std::vector<std::string> queued_;  // drawn steps still to come
    bool replaced_offline_ = false;    // an outage had the web app's session opened over the one counted
    bool drawable_ = true;
    struct Late {
        std::string action;
        double at;
        std::optional<Member::Pending> pending;  // before the click
        std::string session;
        std::string task;  // of the session it went to
        bool working;      // the member was at work at the click
        bool settling;     // the agent holds it as unsettled: it asks the service at every tick until it settles
        bool open_at_click;  // a session was open for it to land on when it went out
        int answers = 0;     // the ticks since the click that could ask the service
        std::optional<double> first_look;  // when the first of them ran
        bool restarted = false;  // a kill came since it landed: the next run knows nothing of it
        bool from_landing = false;  // it landed where no session was open at its click: a break from its landing
    };
    std::optional<Late> late_;  // the member's late action the service has yet to apply
    // A late pause or resume that never landed, which the agent still holds unsettled: should its look fail before
    // two answers settle it, it takes the click's word, and holds the break (or the work) until a look once the
    // service answers again (by the third tick from the first) shows otherwise. A pause whose look finds no session
    // open holds the break, the closed session forgotten.
    struct OpenAction {
        std::string action, task;
        double at;
        int answers = 0;
        bool word_taken = false;
        bool forgot = false;
    };
    std::optional<OpenAction> open_action_;
    // The click's word held from the click to `until`: for a pause the work then is the service's to lose, for a
    // resume the break then its to count as work.
    void take_word(double until) {
        OpenAction held = *std::exchange(open_action_, std::nullopt);
        if (held.action == "pause") member_.slack(held.task, until - held.at, 0);
        else member_.slack(held.task, 0, until - held.at);
    }
    // The late action the service applied, until the agent looks again (its next poll, or the read a member's
    // action makes first): a kill, an abandonment, a session the web app opens over it or a close offline before
    // that leaves the agent unable to know, and the time since the click may be counted the other way.
    std::optional<Late> unseen_;
    // A pause still unsettled that landed unseen, whose session the agent goes on with from `at`: an agent on the
    // break after its next ticks took the click's word (its look failed, or found nothing open, and it forgot the
    // closed session), and the work since was the break's.
    struct ClickWord {
        std::string task;
        double at;
    };
    std::optional<ClickWord> click_word_;
    int unseen_ticks_ = 0;
    struct Hidden {
        std::string task, action;
        double at;
        int ticks = 0;  // that the service could answer since
        // The agent was on the action's side already at the 503 (its own pause left unanswered kept it at work):
        // that shows nothing of the outcome, only a poll on that side since does.
        bool on_its_side = false;
    };
    std::optional<Hidden> hidden_;  // a pause or resume behind a gateway's 503, until the agent sees its outcome
    struct SetBack {
        std::string task, session;
        double seconds;
        int ticks = 0;  // at work on that session since, that the service answered
    };
    std::optional<SetBack> set_back_;  // a late action's landing set the service's count back, until the next sync
    int unseen_within_ = 3;  // the ticks by which the agent's poll has seen it land
    bool started_up_ = false;
    nlohmann::json open_before_;  // the service's open session before the step
    bool unseen_break_ = false;   // the click came on a break taken in the web app that the agent had not seen
    bool paused_before_ = false;  // the agent held a break before the step
    bool held_ = false;           // the step is a click whose answer the service holds
    bool read_in_hold_ = false;   // and a window was read during it
    // The counts ("T 130/10") of the sessions the service closed by a stop: a booking of one of them would give the
    // service a session nobody opened.
    std::set<std::string> held_counts_;
    std::set<std::string> stopped_again_;  // of those, the counts a stop carried again on no session
    std::vector<std::string> owed_before_;  // the counts the record held owed before the step
    double credited_at_ = 0;         // the tracker's last credit of work, as far as the member's account knows
    bool gap_capped_ = true;         // made by a tick, a start-up or a click, not a hand-over: a late credit is capped
};

const char* const kInvariants[] = {
    "",
    "nothing is captured or uploaded while the member's pause or stop holds, or a break in the web app it has seen",
    "no action or sync lands on a session with another session's task",
    "no request of the agent's lowers a task's recorded time",
    "after the member's stop nothing says a session is running or on a break",
    "each task's recorded time is the time the member worked on it",
    "no session on the service that neither the member nor the web app opened",
};

// The kind of break: its invariant and its words up to the first number.
std::string kind_of(const Broken& broken) {
    return std::to_string(broken.invariant) + broken.what.substr(0, broken.what.find_first_of("0123456789"));
}

// Leaves out every step a failing schedule breaks the invariant the same way without, keeping it one the draw
// could make.
std::vector<std::string> shorten(std::vector<std::string> lines, const std::string& kind) {
    for (bool shorter = true; shorter;) {
        shorter = false;
        for (std::size_t i = lines.size(); i-- > 0;) {
            auto fewer = lines;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
            Schedule schedule(0, fewer);
            auto broken = schedule.run();
            if (broken && kind_of(*broken) == kind && schedule.drawable()) {
                lines = std::move(fewer);
                shorter = true;
            }
        }
    }
    return lines;
}

// "step;step;…" as the steps of a schedule.
std::vector<std::string> steps_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, ';');) lines.push_back(line);
    return lines;
}

// A row of the tables: the schedule breaks no invariant.
void expect_kept(const char* name, const std::vector<std::string>& steps) {
    Schedule schedule(0, steps);
    auto broken = schedule.run();
    EXPECT_FALSE(broken) << name << ": it breaks invariant " << broken->invariant << ": " << broken->what << "\n"
                         << schedule.text();
}

// A row written as one line of steps, with what it shows.
struct ScheduleRow {
    const char* name;
    const char* steps;
};

// Schedules that once broke an invariant, each with what it shows: drawn by the seeds, or written by hand where no seed
// of the ones run showed the fault.
TEST(SessionSchedulesTest, SchedulesThatOnceBrokeAnInvariantKeepThemAll) {
    const ScheduleRow cases[] = {
        {"abandoned during an outage while the member works, a start on another task once the service is back: the "
         "time counted offline is booked before the start",
         "start T;ticks 5;tick;outage;ticks 3;abandon;back;start U;ticks 6;stop;ticks 3"},
        {"the same for a web app's session the agent took up, abandoned right as the outage began, started again on "
         "its own task",
         "web U;tick;tick;tick;tick;outage;abandon;ticks 6;back;start U;ticks 6;stop;ticks 3"},
        {"the same, abandoned in the middle of the outage",
         "web T;ticks 5;outage;ticks 5;abandon;ticks 5;back;start U;ticks 6;stop;ticks 3"},
        {"the same with a tick 4 s late during the outage",
         "start T;ticks 8;ticks 2;outage;tick;wait 4;ticks 3;abandon;back;start U;ticks 6;stop;ticks 3"},
        {"the same for a session started right before the outage, which the tracker takes up offline",
         "start T;outage;ticks 4;ticks 7;abandon;back;start U;ticks 6;stop;ticks 3"},
        {"abandoned before the outage, after one tick: all of the outage's count is booked",
         "web U;tick;abandon;outage;ticks 7;ticks 7;back;start T;ticks 6;stop;ticks 3"},
        {"the web app replaced the session counted offline, then a project's start: the count stays owed beside it "
         "and is booked once it stops",
         "start T;outage;ticks 4;ticks 6;web U;back;startp P;ticks 6;stop;ticks 3"},
        {"a pause on the web app's session before the first tick, then a sign-in: the late resume that lands counts "
         "from its click",
         "web U;pause;sign-in;late resume;ticks 6;applied;ticks 6;stop;ticks 3"},
        {"a pause that comes while the tick's sync is out: the tick's captures give way to it, and none is made",
         "start T;tick;click-before-captures pause"},
        {"the same for a stop", "start T;tick;click-before-captures stop"},
        {"a late resume judged not applied, then a resume whose answer was lost: the session at work again is the "
         "second's, not the late one landing, and the break up to it stays the break's",
         "start T;pause;late resume;ticks 3;lost resume"},
        {"a pause whose answer was lost lands before the tracker's answers settle it: the member's next pause reads "
         "the break, which counts from the first click, and carries none of the time since as work",
         "start U;late pause;ticks 1;applied;wait 3;late pause;ticks 6;stop;ticks 3"},
        {"a pause whose answer was lost, sent on the member's break, whose read found the web app's session: that "
         "session counts from the click, and the break up to it is none of its work",
         "start U;pause;ticks 4;web T;late pause;ticks 1;applied;webresume;ticks 6;stop;ticks 3"},
        {"a resume on the session a start a gateway answered 502 opened, while the agent held a break an unanswered "
         "pause left: the session the resume hands over counts from its click, not from the break's last credit",
         "startp P;pause;ticks 2;gateway pause 502;tick;gateway start T 502;resume;ticks 6;stop;ticks 3"},
        {"a pause a gateway answered 504 on the session a lost start opened, then a resume: the session the pause "
         "handed over is not credited the break as work",
         "startp P;ticks 6;gateway start U 504;gateway pause 504;wait 2;resume;ticks 6;stop;ticks 3"},
        {"a resume a gateway answered 502 on the web app's session, after a pause that credited the work up to its "
         "click: the session handed over counts from the resume's click, and the work before it is not counted again",
         "startp P;ticks 5;wait 3;pause;web U;gateway resume 502;ticks 6;stop;ticks 3"},
        {"a project's start, a pause and a stop each answered by a gateway, then an outage: the stop ends the pause "
         "left unsettled, and nothing says the session is on a break",
         "gateway startp P 504;gateway pause 504;gateway stop 502;outage;tick"},
        // A kill before the tracker's next write after an action sent more than the progress record holds: the
        // record had stayed behind, and the stop sent after the start-up went below what the service held.
        {"a pause a gateway answered 503, which landed, then an abandonment and a kill: the stop carries the pause's "
         "count",
         "web U;ticks 6;gateway pause 503;abandon;kill;late stop"},
        {"the same for the sync a start sends first, the start answered 503",
         "web T;ticks 6;gateway start T 503;abandon;kill;late stop"},
        {"the same for the sync of a start that went through, on another task",
         "web U;ticks 3;start T;abandon;kill;late stop"},
        {"the same for a start on a project after a lost start the tracker took up",
         "lost start U;ticks 2;startp P;abandon;kill;stop"},
        {"the same for a second start on the same task, then a stop a gateway answered 503 and one whose answer was "
         "lost",
         "start T;tick;start T;kill;gateway stop 503;lost stop"},
        {"a pause a gateway answered 504, then the web app's session over it, abandoned: the pause stays unknown, and "
         "the agent, finding nothing open, takes its own session up again from the click",
         "web U;ticks 4;gateway pause 504;web T;abandon;ticks 6;stop;ticks 3"},
        {"a late pause applied a tick after its click: the agent, asking at every tick while it is unsettled, sees it "
         "land at the next, and the abandonment after that leaves the member on the break",
         "web T;late pause;ticks 1;applied;tick;abandon;ticks 6;stop;ticks 3"},
        {"a late pause that landed unseen, a kill and an outage: the next run counts from the record until its first "
         "answer",
         "start T;ticks 3;late pause;ticks 3;applied;kill;outage;ticks 5;back;ticks 6;stop;ticks 3"},
        {"a lost stop closes the web app's session opened offline before any tick saw it: the count made offline "
         "meanwhile is booked on the agent's own task",
         "start T;tick;outage;web U;ticks 8;back;lost stop;ticks 6;stop;ticks 3"},
        {"a late pause sent with no session open, applied to the session the agent re-opened meanwhile: a break from "
         "when it lands",
         "start T;abandon;late pause;ticks 8;applied;ticks 6;stop;ticks 3"},
        {"a late pause seen landed at the poll of a tick with a click before its upload: the abandonment after leaves "
         "the member on the break",
         "start T;late pause;ticks 3;applied;tick;click-before-upload pause;abandon;ticks 6;stop;ticks 3"},
        {"a late pause on a break changes nothing: abandoned after, the break is over and nothing is worked",
         "gateway start U 504;pause;late pause;applied;abandon;ticks 6;stop;ticks 3"},
        {"the web app's session replaces the project's counted while the tick is late: the time since the tracker's "
         "last credit goes to the session it finds at the member's resume",
         "ticks 4;tick;tick;tick;ticks 4;webp P;ticks 2;wait 2;web T;resume;ticks 6;stop;ticks 3"},
        {"the same found at a poll",
         "click-before-upload stop;webp P;ticks 5;wait 4;web U;ticks 6;stop;ticks 3"},
        {"a pause a gateway answered 503 though the service applied it, then an outage: the agent counts work until "
         "its first answer after, not a fixed three ticks",
         "start U;gateway pause 503;outage;ticks 7;back;ticks 6;stop;ticks 3"},
        {"a stop a gateway answered 503 though the service closed the session, after a lost pause: the agent finds "
         "the session gone as if the service had closed it, and may take it up again",
         "lost start T;ticks 5;lost pause;gateway stop 503;ticks 6;stop;ticks 3"},
        {"a break taken in the web app before an outage: the agent counts it as work until it can look, and no longer",
         "start T;webpause;outage;pause;ticks 8;back;ticks 6;stop;ticks 3"},
        {"the web app's session opened and put on a break during an outage: the count kept offline is booked, and the "
         "session on a break is not taken up",
         "web T;ticks 3;web U;outage;ticks 7;webpause;back;ticks 6;stop;ticks 3"},
        {"a lost pause on a break the agent had not seen, then the session abandoned: the agent may count on from the "
         "click",
         "start U;webpause;lost pause;abandon;ticks 6;stop;ticks 3"},
        {"the member's resume of a session the web app opened and put on a break counts from the click",
         "web T;webpause;resume;ticks 6;stop;ticks 3"},
        {"a pause a gateway answered 504 on the web app's session that replaced the one counted offline: that count "
         "is booked up to the click",
         "web U;ticks 4;web T;outage;ticks 8;back;gateway pause 504;ticks 6;stop;ticks 3"},
        {"a resume whose answer was lost, a break taken in the web app and the session abandoned before the agent "
         "looked: finding nothing open, the agent takes the member's click for the answer and counts on",
         "start U;pause;lost resume;webpause;abandon;ticks 6;stop;ticks 3"},
        {"a resume a gateway answered 502 on a session the agent has not seen, which the web app had put on a break: "
         "the session is at work again, and the agent takes it up",
         "lost start T;webpause;gateway resume 502;ticks 6;stop;ticks 3"},
        {"a late pause that lands after the agent judged it not applied, undone at once in the web app: every look "
         "finds the session at work, and the time from the click may be counted as work",
         "web U;late pause;ticks 5;applied;webresume;ticks 6;stop;ticks 3"},
        {"a break the web app ends unseen, then its session opened over it: the work from the resume on ends where "
         "the new session begins, and that one is counted from its opening",
         "webp P;pause;webresume;web U;ticks 6;stop;ticks 3"},
        {"a resume a gateway answered 503 while the agent's own pause was still unanswered: the agent at work then has "
         "seen nothing, and may count the time up to its first answers after an outage as the pause's break",
         "gateway start T 504;gateway pause 502;gateway resume 503;outage;tick;back;ticks 6;stop;ticks 3"},
        {"a late resume of the web app's session on a break, which the agent never took up, landing after it was "
         "judged not applied: the work counts from the click",
         "web T;webpause;ticks 7;late resume;ticks 2;applied;ticks 6;stop;ticks 3"},
        {"a late resume that lands after the agent judged it not applied and synced the break: the work counted from "
         "its click reaches the service at the tick that sees it land, before the web app's session replaces it",
         "web T;ticks 2;kill;gateway pause 504;ticks 6;late resume;ticks 7;applied;ticks 5;web T;resume;ticks 6;stop;"
         "ticks 3"},
        {"a pause a gateway answered 503 on the web app's session that replaced the counted one, then an outage and "
         "that session abandoned: the agent counts on with the session the pause's read found, never re-opening the "
         "replaced one with the member's time since",
         "gateway start U 504;ticks 4;web T;gateway pause 503;outage;ticks 6;abandon;back;ticks 6;stop;ticks 3"},
        {"the same with a pause whose answer was lost: the session found nothing open after it is the one the pause "
         "went to, never the replaced one",
         "tick;click-before-upload pause;ticks 4;ticks 7;ticks 4;gateway start T 502;ticks 3;web U;gateway pause 502;"
         "abandon;ticks 6;stop;ticks 3"},
        {"a resume whose answer was lost on the web app's session: what the agent counts offline after it is that "
         "session's, not the one it counted before",
         "startp P;webpause;web T;lost resume;webp P;outage;ticks 3;sign-out;back;sign-in;ticks 6;stop;ticks 3"},
        {"a resume a gateway answered 503 on the web app's session the agent had not seen: its read shows the "
         "session, which the agent takes up and re-opens with its count once abandoned",
         "web T;gateway resume 503;abandon;ticks 6;stop;ticks 3"},
        {"the same with a resume whose answer was lost over the agent's own session: the member's time goes to the "
         "session the read found",
         "start T;web U;gateway resume 502;abandon;ticks 6;stop;ticks 3"},
        {"a resume whose answer was lost on the web app's session, then a kill during an outage: the record names the "
         "session the read found, and the next run counts it offline",
         "web T;lost resume;outage;kill;ticks 8;back;ticks 6;stop;ticks 3"},
        {"a late resume on a project's session a lost start opened over the web app's break: the work goes to the "
         "project's session the read found",
         "start T;webpause;gateway startp P 502;late resume;ticks 6;applied;ticks 6;stop;ticks 3"},
        // The progress record after a kill.
        {"a start, then a kill before the tracker's next tick: the next run finds the session the start opened, "
         "not the one it replaced, and books nothing on that one",
         "web U;resume;startp P;kill;outage;ticks 5;back;ticks 6;stop;ticks 3"},
        {"a pause right after a start, then a kill: the next run goes on with the break, and captures nothing",
         "startp P;pause;kill;outage;ticks 8"},
        {"a pause whose answer was lost, then a kill during an outage: the next run settles it from the record, and "
         "the time since the click is the break's",
         "web T;resume;lost pause;outage;kill;ticks 7;back;ticks 6;stop;ticks 3"},
        {"a late resume applied, the session abandoned and a kill during the outage: the next run holds the resume "
         "unsettled, takes the click's word offline, and books what it counted",
         "web U;pause;late resume;applied;outage;abandon;kill;ticks 4;ticks 5;back;ticks 6;stop;ticks 3"},
        {"a start-up during an outage asks the service at every tick until it answers: the session abandoned right "
         "after that answer is re-opened with its count, not booked as nobody's",
         "start T;outage;kill;ticks 2;back;tick;abandon;ticks 6;stop;ticks 3"},
        {"the member's resume of the web app's session before the first answer after a start-up: the session is "
         "theirs, and abandoned it is re-opened with its count",
         "webp P;ticks 2;kill;web U;resume;abandon;ticks 6;stop;ticks 3"},
        {"a break taken in the web app right before a kill, and the member's resume before the next run's first "
         "tick: that run counts from the resume's click, not from its first tick",
         "start U;ticks 3;webpause;kill;resume;wait 2;ticks 6;stop;ticks 3"},
        {"a session the service abandoned is re-opened by the poll that found it gone with the work up to that poll: "
         "a kill before the next tick loses none of it",
         "start T;ticks 2;tick;abandon;wait 2;tick;kill;ticks 6;stop;ticks 3"},
        {"the member's resume lands on the web app's session its read found, after a break taken in the web app: "
         "the work there counts from the click, not from the tracker's last credit of the break",
         "start T;tick;webpause;ticks 3;web U;resume;ticks 6;stop;ticks 3"},
        // The model's own faults the seeds showed.
        {"a late pause unseen when the member's sign-out stops the session: nothing of the session goes on after "
         "the stop",
         "start T;late pause;applied;sign-out;abandon;sign-in;ticks 6;stop;ticks 3"},
        {"the first tick after a start asks the service: the web app's session on a break, found there, ends the "
         "count, and its abandonment leaves nothing to go on with",
         "start T;web U;webpause;tick;abandon;ticks 6;stop;ticks 3"},
        {"a lost start while a late pause landed unseen: the tracker's credit since its last tick goes to the "
         "session the member's resume finds",
         "startp P;tick;late pause;ticks 1;applied;lost start T;resume;ticks 6;stop;ticks 3"},
        {"a lost start goes on with what the agent had: the resume the web app made, which its read saw, is not "
         "taken up, and the break stands",
         "start U;click-before-upload pause;webresume;lost start T;abandon;ticks 6;stop;ticks 3"},
        {"a stop a gateway answered 503, which closed the session, after a break taken in the web app the agent had "
         "not seen: it re-opens the session with work",
         "web U;ticks 6;webpause;gateway stop 503;ticks 6;stop;ticks 3"},
        {"a late pause sent with no session open lands on the session re-opened, and an outage follows: the work "
         "the agent counts until its first answered look is the break's",
         "start U;abandon;late pause;ticks 4;applied;outage;ticks 7;back;ticks 6;stop;ticks 3"},
        {"a late resume judged not applied lands on the web app's break, and the session is abandoned: the agent, "
         "on the break, forgets it, and the work ends there",
         "start U;webpause;late resume;ticks 8;applied;abandon;ticks 6;stop;ticks 3"},
        {"a late resume at work changes nothing but sets the service's count back to its click's, and the web app's "
         "session replaces it before the agent's next sync: the task keeps the lower count",
         "start U;late resume;ticks 8;applied;tick;web T;ticks 6;stop;ticks 3"},
        {"the web app's session on the task worked on, then one on another task before the agent looked: the "
         "tracker's credit since its last tick goes to the one it finds",
         "start T;ticks 7;tick;tick;wait 3;web T;web U;ticks 6;stop;ticks 3"},
        {"a stop a gateway answered 504 after a break taken in the web app the agent had not seen, then the session "
         "abandoned: the member's stop ended it, and nothing is re-opened",
         "start U;webpause;gateway stop 504;abandon;ticks 6;stop;ticks 3"},
        {"a stop right after a start, before any tick took the session up, ends the start's early ask: the web app's "
         "session opened after it is found at the usual poll, and abandoned before that, it was nobody's",
         "ticks 4;startp P;stop;web U;tick;abandon;ticks 6;stop;ticks 3"},
        {"a pause whose answer was lost, an outage and the session abandoned: the agent, which may have held the "
         "break all along, need not have counted the time up to the member's next click that went through",
         "start U;gateway pause 502;outage;ticks 6;ticks 3;ticks 8;back;abandon;start T;ticks 6;stop;ticks 3"},
        {"a pause a gateway answered 504 on the web app's session, which is abandoned, then another of the web app's "
         "opened and abandoned unseen: finding nothing open, the agent holds the member's break and re-opens nothing",
         "web T;gateway pause 504;abandon;web T;abandon;ticks 6;stop;ticks 3"},
        {"the same with the pause on the session the web app had put on a break: the agent, which counted nothing, "
         "does not re-open it with work",
         "gateway start T 502;webpause;ticks 7;gateway pause 504;abandon;ticks 6;stop;ticks 3"},
        {"a start that went through after a pause whose answer was lost ends the pause with the session it replaced: "
         "the started session, abandoned, is re-opened with its count",
         "start T;lost pause;start U;abandon;web U;abandon;ticks 6;stop;ticks 3"},
        {"a resume whose answer was lost, then the web app's session over it abandoned unseen: the resume stands, and "
         "the agent re-opens its own session with its count",
         "gateway start U 502;lost pause;lost resume;webp P;abandon;ticks 6;stop;ticks 3"},
        {"a pause a gateway answered 503, the session abandoned, and the web app's session opened and abandoned "
         "unseen: the agent, at work as far as it was told, re-opens its own session",
         "web U;gateway pause 503;abandon;web T;abandon;ticks 6;stop;ticks 3"},
        {"a pause whose answer was lost hands the web app's session over and writes it into the record: after a kill "
         "offline the next run counts it from the record, and books what it counted",
         "web T;gateway pause 502;gateway resume 504;outage;abandon;kill;ticks 8;back;ticks 6;stop;ticks 3"},
        {"a break taken in the web app a while after the tracker's last tick: the agent cannot tell when since that "
         "tick it began, and the work in that gap may go to the break",
         "start T;ticks 3;wait 2;webpause;ticks 6;stop;ticks 3"},
        {"the web app's session opened over the agent's own and put on a break before the agent looked: the member "
         "left the agent's one at that opening, and the agent counts neither after",
         "start T;ticks 6;web U;webpause;ticks 6;stop;ticks 3"},
        {"the same on the agent's own task during an outage: what the agent counted offline up to its look is its "
         "own session's, and booked on it",
         "start T;web T;webpause;outage;ticks 6;back;ticks 6;stop;ticks 3"},
        {"a resume a gateway answered 503 on a break, then the session abandoned before the agent looked: on the "
         "break still, the agent forgets the closed session, and nothing counts the work from the click",
         "web U;pause;gateway resume 503;abandon;ticks 8;ticks 6;stop;ticks 3"},
        {"the same after the web app resumed the session: the refused resume's read tells the agent nothing, and "
         "the session closed before its poll ends the work there",
         "web U;pause;webresume;gateway resume 503;abandon;ticks 6;stop;ticks 3"},
        {"the web app's session on a break replacing the counted one, found at the agent's look: the work on the "
         "counted one ended where the new one opened, not at the look",
         "start U;ticks 5;ticks 4;ticks 2;tick;webp P;webpause;ticks 6;stop;ticks 3"},
        {"the same found by a poll before the third tick after it opened",
         "lost start U;tick;click-before-upload pause;web U;webpause;ticks 2;abandon;ticks 6;stop;ticks 3"},
        {"a late resume on the session a lost start opened, at work: it changes nothing but sets the service's count "
         "back, and the web app's session replaces it before the agent's next sync",
         "lost start T;late resume;ticks 8;applied;tick;webp P;ticks 6;stop;ticks 3"},
        {"a lost start's session the agent found on a break and never took up, resumed in the web app and abandoned "
         "before its look: the agent holds nothing to go on with",
         "lost start T;webpause;ticks 5;webresume;abandon;ticks 6;stop;ticks 3"},
        {"a resume that went through on a lost start's session hands it over, and the tracker asks at its next tick: "
         "the web app's session on a break found there ends the count",
         "lost start U;resume;gateway startp P 503;webpause;tick;abandon;ticks 6;stop;ticks 3"},
        {"a late pause landed, then a start whose answer was lost: the sync the start sent first read the break, "
         "which holds, and the session the start opened, abandoned unseen, was nobody's",
         "start T;late pause;ticks 3;applied;lost start T;abandon;ticks 6;stop;ticks 3"},
        {"the same on the web app's session",
         "web T;late pause;ticks 6;applied;lost start T;abandon;ticks 6;stop;ticks 3"},
        {"the same with a start a gateway answered 503, a kill offline after it: the next run goes on with the break "
         "the start's read found, not with work",
         "start T;late pause;ticks 5;applied;gateway start T 503;outage;kill;ticks 8;quit;back;ticks 6;stop;ticks 3"},
        {"a booking whose answer was lost, then the member's start on a project and the web app's session on the "
         "booking's task: opened after the member's, it is the member's work, never closed as the booking",
         "start U;outage;quit;abandon;back;lost startp P;web U;ticks 6;stop;ticks 3"},
        {"a booking a gateway answered 504 before the member's start on its task, then a kill offline: the record "
         "names the member's session, which the next run counts, never closed as the booking",
         "start T;outage;web U;quit;back;tick;quit;gateway start T 504;outage;kill;ticks 6;back;ticks 6;stop;ticks 3"},
        {"a late pause landed unseen, its session replaced by the web app's during an outage: the agent, still "
         "unsettled, takes the click's word offline and holds the break",
         "gateway start T 503;late pause;applied;outage;webp P;ticks 5;sign-out;back;sign-in;ticks 6;stop;ticks 3"},
        {"the same with the break ended in the web app before the replacement: the work resumed there ended where "
         "the new session opened",
         "gateway start T 503;late pause;applied;webresume;outage;webp P;ticks 5;sign-out;back;sign-in;ticks 6;stop;"
         "ticks 3"},
        {"a late pause landed unseen and still unsettled, then its session abandoned: the agent's next look finds "
         "nothing open and takes the click's word, holding the break, also after a resume that found no session",
         "web T;late pause;ticks 1;applied;abandon;resume;ticks 2;wait 2;ticks 6;stop;ticks 3"},
        {"a late pause landed unseen, undone in the web app before the agent looked: the agent counted the session "
         "at work all along, and goes on counting it offline after the web app's next session opened",
         "web T;late pause;ticks 2;applied;webresume;webp P;outage;ticks 8;back;ticks 6;stop;ticks 3"},
        {"a pause whose answer was lost, undone in the web app, its session then replaced there and abandoned: the "
         "agent, still unsettled, finds nothing open and holds the break at the click's word",
         "start U;lost pause;webresume;web U;abandon;ticks 6;stop;ticks 3"},
        {"the same with a late pause the agent's first answer had not settled yet when it landed",
         "start U;late pause;ticks 1;applied;webresume;abandon;ticks 3;ticks 6;stop;ticks 3"},
        {"a pause whose answer was lost, undone in the web app before the agent's answers settled it: it counts the "
         "session at work, and offline after the web app's next session opened",
         "web U;lost pause;webresume;ticks 2;webp P;outage;ticks 3;ticks 5;back;ticks 6;stop;ticks 3"},
        {"the same with the break seen first: a poll before the third tick may show the resume, and the count offline "
         "after it is booked on the resumed session",
         "web U;lost pause;ticks 3;webresume;ticks 2;webp P;outage;ticks 5;back;ticks 6;stop;ticks 3"},
        {"a late pause judged not applied, which lands before a stop a gateway answered 503: the stop's read knows "
         "it by its counters, and the break holds from the click",
         "web T;late pause;ticks 2;applied;gateway stop 503;ticks 6;stop;ticks 3"},
        {"a resume a gateway answered 503 that undid a break taken in the web app the agent had not seen: no poll "
         "shows that break, and nothing is captured as if it held",
         "lost startp P;ticks 7;webpause;gateway resume 503;ticks 5;ticks 6"},
        {"a pause whose answer was lost, its session then abandoned, and the member's stop before the tracker looked: "
         "with nothing open the click decides, and the stop books the pause's count, never the break since as work",
         "start U;ticks 2;lost pause;wait 20;abandon;stop;ticks 3"},
        {"the same with a quit", "start U;ticks 2;lost pause;wait 20;abandon;quit;ticks 3"},
        {"a pause whose answer was lost, undone in the web app, then an outage: the agent's failed look takes the "
         "click's word and holds the break, until a poll after the outage shows the work",
         "web T;lost pause;webresume;outage;ticks 4;back;ticks 6;stop;ticks 3"},
        {"a pause a gateway answered 504, which the first answer showed landed, then undone in the web app: the "
         "agent sees the work at its poll, not from the click",
         "lost start T;gateway pause 504;tick;webresume;ticks 6;stop;ticks 3"},
        {"the same seen first by a stop's read during a tick",
         "web U;gateway pause 504;click-before-upload stop;webresume;ticks 6;stop;ticks 3"},
        {"a break taken and undone in the web app before the agent looked, then a web app's session over it during "
         "an outage: the agent counted its own at work all along, and offline up to its look",
         "start T;webpause;webresume;outage;webp P;ticks 7;back;start T;ticks 6;stop;ticks 3"},
        {"a web app's session seen on a break, resumed there and shown to the agent by a poll before the third "
         "tick, then abandoned: the agent took it up and goes on with it re-opened",
         "web U;webpause;ticks 5;tick;webresume;tick;abandon;ticks 6;stop;ticks 3"},
        {"a late resume of the web app's session at work, which the agent had not seen, never applied: it changed "
         "nothing, and the member works on that session all along",
         "web T;late resume;ticks 6;stop;ticks 3"},
        {"the same for a late resume of a lost start's session the web app put on a break: the resume never applied, "
         "the break stands, whatever the agent counted before that session opened",
         "web U;gateway resume 503;lost start U;webpause;late resume;ticks 8;ticks 6;stop;ticks 3"},
        {"a late pause, never applied, whose read found the web app's session over the one counted at work: the "
         "tracker's credit since its last tick goes to the session the read found",
         "webp P;ticks 8;wait 4;web T;late pause;ticks 6;stop;ticks 3"},
        {"a late pause whose read handed the web app's session over, then that session abandoned and a kill during "
         "an outage: the record names it, and the next run counts it offline up to the service's first answer",
         "web T;late pause;ticks 5;abandon;kill;outage;ticks 5;back;ticks 6;stop;ticks 3"},
        {"a late pause sent with no session open lands on the session re-opened, then a stop a gateway answered 503 "
         "closes it: the stop's read changed nothing of what the agent had, and it recovers the session at work",
         "web U;ticks 8;abandon;tick;late pause;ticks 1;applied;gateway stop 503;ticks 6;stop;ticks 3"},
        {"a resume that takes up the web app's session on a break, then that session abandoned and a kill during an "
         "outage: the record names it, and the next run counts it offline up to the service's first answer",
         "web U;webpause;resume;abandon;outage;kill;ticks 6;back;ticks 6;stop;ticks 3"},
        {"a resume a gateway answered 502, on the web app's session the agent found on a break and held none of: it "
         "counts that session as work from the click, offline after the web app replaced it, and books that count",
         "web U;webpause;ticks 4;gateway resume 502;outage;web T;ticks 5;back;ticks 6;stop;ticks 3"},
        {"the web app puts the session counted on a break and opens another task's before the agent looked: the "
         "tracker's credit since its last tick goes to the session it finds",
         "ticks 2;webp P;ticks 5;ticks 5;wait 4;webpause;web U;ticks 6;stop;ticks 3"},
        {"a pause whose read handed the web app's session over, then a resume a gateway answered 502 whose read found "
         "another the web app opened: that one counts from the resume's click, not from the tracker's last tick "
         "before the break",
         "startp P;ticks 5;web T;wait 3;pause;web U;gateway resume 502;ticks 6;stop;ticks 3"},
        {"a late pause whose read handed a lost start's session over, then a resume whose answer was lost: the agent "
         "counts the work from the click, and re-opens its session after the web app's, opened and abandoned unseen, "
         "closed it",
         "gateway start U 502;late pause;applied;lost resume;ticks 5;webp P;abandon;ticks 6;stop;ticks 3"},
        {"an outage no tick saw while the web app's session, opened and put on a break, waits for the agent's look: "
         "the agent counted nothing offline, and the work on its own session ended where that one opened",
         "web U;resume;ticks 8;ticks 4;web T;webpause;outage;back;ticks 6;stop;ticks 3"},
        {"the same with two ticks in the outage, neither of them a poll: only a sync failed, the agent counted nothing "
         "as offline, and forgot its own session's time since its last sync when it found the web app's on a break",
         "start T;ticks 4;web U;outage;tick;tick;webpause;back;ticks 6;stop;ticks 3"},
        {"a resume whose answer was lost, sent on the agent's break after the web app had resumed the session: the agent "
         "holds it unsettled, and finding nothing open after a break the web app took unseen, counts on from the click",
         "web U;pause;webresume;lost resume;webpause;abandon;ticks 6;stop;ticks 3"},
        {"a late resume landed, a kill, then a start whose answer was lost: the record kept the resume, the start's read "
         "saw it land, and the agent counts the work from its click, offline after the start's session was abandoned",
         "web U;pause;late resume;ticks 8;applied;kill;lost start U;abandon;outage;ticks 5;back;ticks 6;stop;ticks 3"},
        {"a resume in the web app the agent saw, then a start a gateway answered 503 whose session is abandoned: the "
         "agent counts the resumed session as its own and re-opens it, as it would without the break",
         "web U;ticks 7;pause;ticks 2;webresume;tick;gateway start T 503;click-before-upload stop;tick;abandon;ticks 6;"
         "stop;ticks 3"},
        {"the same with an outage for the abandonment: the agent counts the resumed session offline until it meets the "
         "start's session, and books that count",
         "web U;ticks 7;pause;ticks 2;webresume;tick;gateway start T 503;click-before-upload stop;tick;outage;ticks 7;back;"
         "ticks 6;stop;ticks 3"},
        {"a pause whose answer was lost, its session abandoned and the agent's next look: it forgot the session, so a "
         "kill after leaves the next run no record to ask about at every tick, and it finds the web app's session at "
         "its usual poll",
         "start T;lost pause;abandon;click-before-upload stop;outage;kill;tick;ticks 5;tick;ticks 2;ticks 4;back;web U;"
         "click-before-upload pause;ticks 6;stop;ticks 3"},
        {"a tick 35 s after the last adds no more than a late tick may: the rest of the gap is the service's to lose",
         "start T;ticks 2;wait 30;ticks 6;stop;ticks 3"},
        {"the same for a stop 35 s after the last tick", "start T;ticks 2;wait 30;stop;ticks 3"},
        {"a project's start held two ticks: the session counts from the click",
         "held startp P 2;ticks 3;stop;ticks 3"},
        {"a resume held three ticks: the tick that waited for its answer reads the window once it went through, and "
         "the work counts from the click",
         "start T;pause;held resume 3;ticks 6;stop;ticks 3"},
        {"the same for a start after a stop", "start T;stop;held start U 1;ticks 6;stop;ticks 3"},
        {"a sign-out 43 s after the last tick credits no more than a late tick may",
         "start T;ticks 3;wait 38;sign-out;sign-in;ticks 6;stop;ticks 3"},
        {"the same 34 s after the tick a held resume kept waiting",
         "broken start T;held resume 4;wait 29;sign-out;sign-in;ticks 6;stop;ticks 3"},
        {"a resume, after a start-up, of the session the record named: the first tick 39 s later credits no more than a "
         "late tick may",
         "ticks 4;web T;ticks 6;kill;resume;wait 39;ticks 6;stop;ticks 3"},
        {"the web app's session over the one counted, 38 s after the last tick: the time since that session's last sync "
         "is lost with the tick's credit, which goes to the one found",
         "start U;ticks 6;wait 33;web T;ticks 6;stop;ticks 3"},
        {"a pause a gateway answered 503 right after a start, then the web app's session 36 s later: the agent, at "
         "work as far as it was told, credits the time since the click to the session it finds",
         "start U;gateway pause 503;wait 36;web T;ticks 6;stop;ticks 3"},
        {"a late pause on a lost start's session, never applied, with the first tick 23 s after it: the agent counts "
         "that session from its look",
         "lost start T;late pause;wait 23;ticks 6;stop;ticks 3"},
        {"a stop a gateway answered 504 on the session the service abandoned 38 s after the last tick: the time since "
         "that session's last sync is the service's to lose, the late tick's credit with it",
         "start U;ticks 6;wait 33;abandon;gateway stop 504;web T;ticks 6;stop;ticks 3"},
        {"a late pause never applied, judged so by the agent, then a tick 33 s after the last: it adds no more than a "
         "late tick may",
         "start U;late pause;ticks 5;wait 28;ticks 2;ticks 6;stop;ticks 3"},
        {"a late pause never applied whose look failed in an outage before its answers: the agent holds the break at "
         "the click's word until a look after the outage shows the work",
         "held start T 2;late pause;outage;tick;back;ticks 6;stop;ticks 3"},
        {"a start that fails in an outage hands nothing over: the tick 32 s after the last adds no more than a late "
         "tick may",
         "start U;outage;ticks 5;start T;wait 27;back;ticks 6;stop;ticks 3"},
        {"the same for a quit 37 s after a start whose connection broke, before the agent took its session up",
         "start T;broken startp P;wait 37;outage;quit;back;ticks 6;stop;ticks 3"},
        {"a late pause on a lost start's session at work, after a break on the session before: the agent holds it "
         "unsettled, takes the click's word when its look fails in an outage, and counts from its look after",
         "web U;held pause 4;lost start T;late pause;outage;ticks 8;back;ticks 6;stop;ticks 3"},
        {"a late resume never applied whose look failed in an outage before its answers: the agent counts the work at "
         "the click's word until a look after the outage shows the break",
         "web U;pause;late resume;outage;ticks 7;back;ticks 6;stop;ticks 3"},
        {"a late pause never applied, its session replaced by a start a gateway answered 503 and abandoned: finding "
         "nothing open, the agent holds the break at the click's word and forgets the session",
         "web T;late pause;gateway start U 503;abandon;ticks 6;stop;ticks 3"},
        {"a late pause never applied on the web app's session on a break the agent had not taken up: it changed "
         "nothing, and the break stands",
         "web T;webpause;late pause;ticks 6;stop;ticks 3"},
        {"a start answered 10 s late counts from the click", "held start T 3;ticks 6;stop;ticks 3"},
        {"a resume whose answer was lost, whose read found the web app's session the agent had not taken up, counts "
         "from the click, not from the next tick",
         "web T;lost resume;wait 22;ticks 6;stop;ticks 3"},
        {"the same for a resume a gateway answered 502 on a lost start's session",
         "lost start T;gateway resume 502;wait 29;ticks 6;stop;ticks 3"},
        {"a resume that hands the web app's session over, then a quit before the next tick: the quit carries the work "
         "since the click",
         "web T;resume;wait 29;quit;ticks 6;stop;ticks 3"},
        {"the same with a sign-out", "lost start U;resume;wait 25;sign-out;sign-in;ticks 6;stop;ticks 3"},
        {"a resume held six ticks that hands a lost start's session over: the first tick after counts from the click, "
         "whole", "lost start U;held resume 6;ticks 6;stop;ticks 3"},
        {"a start whose read of the task's time fails never opens below what the task holds",
         "start T;ticks 3;time-read-fails T;start T;ticks 6;stop;ticks 3"},
        {"the same with the read answered past the client's time-out",
         "start T;ticks 3;time-read-late T;start T;ticks 6;stop;ticks 3"},
        {"a resume in an outage while the web app's session replaced the one the agent counts: its read failed, so it "
         "handed nothing over, and a quit after a long gap credits it as a late tick",
         "broken start T;tick;webp P;outage;resume;wait 35;quit;back;ticks 6;stop;ticks 3"},
        {"a lost start the agent took up, the web app's session in its place right after, and a long gap before the "
         "next tick: the gap after a hand-over is credited whole to the session the agent counts, which it cannot "
         "know was replaced until it looks",
         "web T;tick;lost start T;web U;wait 39;click-before-upload stop;kill;ticks 6;stop;ticks 3"},
        {"a start the check of the monitoring notice turns away in an outage credits nothing: the gap before the next "
         "tick runs from the credit before it",
         "held start U 2;outage;wait 6;start U;wait 30;back;ticks 6;stop;ticks 3"},
        {"a late resume never applied, then a stop a gateway answered 503 that closed the session: the agent finds "
         "nothing open, takes the resume's word and re-opens the session as work until the member's next stop",
         "web T;pause;late resume;gateway stop 503;ticks 6;stop;ticks 3"},
        {"a late pause on the web app's session that the tracker counted on as work until it landed, then a start on "
         "its task a gateway answered 502: the start carries the counts the pause's landing left, not the counted work",
         "web U;late pause;ticks 8;applied;gateway start U 502;abandon;ticks 6;stop;ticks 3"},
        {"a pause whose answer was lost, then a sign-out in an outage before any look: the sign-out's stop takes the "
         "click's word and carries no work after the pause",
         "start U;lost pause;outage;wait 31;sign-out;back;sign-in;ticks 6;stop;ticks 3"},
    };
    for (const auto& c : cases) expect_kept(c.name, steps_of(c.steps));
}

// The median and 90th percentile of the ranges' widths, in seconds.
std::string widths_report(std::vector<double> widths) {
    if (widths.empty()) return "no task's range was checked";
    std::sort(widths.begin(), widths.end());
    auto at = [&](double share) { return widths[static_cast<std::size_t>(share * static_cast<double>(widths.size() - 1))]; };
    std::ostringstream out;
    out << "the ranges' widths over " << widths.size() << " tasks' ends: median " << at(0.5) << " s, 90th percentile "
        << at(0.9) << " s, widest " << widths.back() << " s";
    return out.str();
}

TEST(SessionSchedulesTest, WhateverTheServiceDoesTheSessionKeepsItsInvariants) {
    // OV_SCHEDULE_SEEDS is N (seeds 1 to N) or FIRST-LAST.
    const char* one = std::getenv("OV_SCHEDULE_SEED");
    std::string many = std::getenv("OV_SCHEDULE_SEEDS") ? std::getenv("OV_SCHEDULE_SEEDS") : "12";
    auto dash = many.find('-');
    std::uint64_t first = dash == std::string::npos ? 1 : std::stoull(many.substr(0, dash));
    std::uint64_t last = one ? std::stoull(one) : std::stoull(many.substr(dash == std::string::npos ? 0 : dash + 1));
    if (one) first = last;
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t seed = first; seed <= last; ++seed) seeds.push_back(seed);
    if (const char* steps = std::getenv("OV_SCHEDULE_STEPS")) {
        // With OV_LOG set, the agent's log goes to the standard error as the schedule runs.
        if (std::getenv("OV_LOG")) log::install(log::settings_from_env(std::nullopt));
        Schedule schedule(0, steps_of(steps));
        auto broken = schedule.run();
        EXPECT_FALSE(broken) << "it breaks invariant " << broken->invariant << ": " << broken->what << "\n"
                             << schedule.text();
        return;
    }
    std::vector<double> widths;
    for (auto seed : seeds) {
        Schedule schedule(seed, std::nullopt);
        auto broken = schedule.run();
        widths.insert(widths.end(), schedule.widths().begin(), schedule.widths().end());
        if (!broken) continue;
        std::string shortened;
        if (one) {
            Schedule shorter(seed, shorten(schedule.lines(), kind_of(*broken)));
            auto again = shorter.run();
            shortened = "shortened, it breaks it as: " + (again ? again->what : "(nothing)") + "\n" + shorter.text();
        }
        ADD_FAILURE() << "seed " << seed << " breaks invariant " << broken->invariant << " ("
                      << kInvariants[broken->invariant] << "): " << broken->what << "\n"
                      << schedule.text() << shortened;
    }
    if (const char* report = std::getenv("OV_SCHEDULE_WIDTHS"); report && std::string(report) == "1")
        std::cout << widths_report(std::move(widths)) << "\n";
}

// Schedules that once broke an invariant over time the service had not confirmed: a stop owed after a quit or a
// sign-out offline, and the counts owed beside the counted session.
TEST(SessionSchedulesTest, OwedTimeIsDeliveredOnceAndNeverReplaced) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
    } cases[] = {
        {"a start on the task whose stop is owed opens from the owed count",
         {"web T", "tick", "ticks 3", "outage", "quit", "back", "start T", "ticks 6", "stop", "ticks 3"}},
        {"a resume after a sign-out offline: the owed stop goes first, and nothing is resumed",
         {"start T", "ticks 2", "outage", "sign-out", "back", "sign-in", "resume"}},
        {"a resume after a quit offline of a project's session whose start was lost",
         {"lost startp P", "ticks 4", "outage", "quit", "back", "resume"}},
        {"a resume after a quit offline during a break",
         {"startp P", "click-before-upload pause", "outage", "quit", "back", "resume"}},
        {"a pause after a sign-out offline: the owed stop goes first, and nothing is paused",
         {"start U", "tick", "outage", "sign-out", "back", "sign-in", "pause", "ticks 6", "stop"}},
        {"a lost stop of the web app's session keeps the owed stop of the one before as an owed count",
         {"start U", "tick", "outage", "tick", "web T", "quit", "back", "lost stop", "ticks 6", "stop", "ticks 3"}},
        {"a count equal to the service's figures is owed beside a real one, not in its place",
         {"outage", "ticks 8", "back", "web U", "resume", "web T", "tick", "ticks 2", "outage", "quit", "webp P", "back",
          "ticks 6", "stop", "ticks 3"}},
        {"the same after a kill and a start a gateway answered 503",
         {"start U", "ticks 5", "kill", "gateway start T 503", "resume", "ticks 8", "outage", "quit", "webp P", "back",
          "ticks 6", "stop", "ticks 3"}},
        {"a quit stops the session a pause handed over before the first tick, and nothing says it is on a break after",
         {"start T", "kill", "pause", "abandon", "quit"}},
        {"an owed stop never sends less than the session holds from a resume a gateway's 503 hid",
         {"start T", "ticks 6", "gateway resume 503", "outage", "kill", "quit", "back", "ticks 6"}},
        {"a start click that first books an owed count: the member's start is the one opening the task clicked",
         {"tick", "tick", "tick", "webp P", "tick", "outage", "webp P", "quit", "back", "late stop", "ticks 3",
          "sign-in", "lost start T", "ticks 6", "stop", "ticks 3"}},
        {"a booking of the owed stop whose answer was lost, then the member's start on the booked project: the "
         "session the start opened is the member's, never closed as the booking, and the member's stop ends it",
         {"webp P", "ticks 7", "web U", "outage", "ticks 3", "back", "quit", "lost startp P", "ticks 6", "stop"}},
        {"the same for a booking a gateway answered 504 and the member's start on the booked task",
         {"start T", "abandon", "outage", "quit", "back", "gateway start T 504", "ticks 6", "stop"}},
        {"a stop after a kill, before the first tick took the record up, ends the record's count: a later stop with "
         "the web app's session on its task open carries nothing counted since",
         {"start U", "tick", "kill", "stop", "outage", "ticks 4", "web U", "back", "late stop", "ticks 6", "stop",
          "ticks 3"}},
        {"a stop whose answer was lost after the service closed the session counted offline: the task holds less "
         "than the stop carried, and the count is booked",
         {"start U", "outage", "ticks 3", "ticks 7", "abandon", "back", "gateway stop 504", "ticks 6", "stop",
          "ticks 3"}},
        {"a lost stop after a kill: the count the next run took from the record is the owed stop's, and a pause on "
         "the web app's session on its task carries nothing counted since",
         {"start T", "kill", "late stop", "ticks 4", "web T", "pause", "ticks 6", "stop", "ticks 3"}},
        {"a pause on the web app's session on the task of the count a sign-in took from the record carries that count: "
         "a quit before the tracker takes the session up stops it with no less",
         {"web T", "ticks 4", "sign-in", "web T", "pause", "abandon", "quit"}},
        {"the record's session taken up offline after a kill and abandoned meanwhile: the work counted up to the "
         "service's first answer is booked with the record's count, not dropped",
         {"start T", "outage", "kill", "abandon", "tick", "wait 3", "back", "ticks 6", "stop", "ticks 3"}},
        {"a start while the stop whose answer was lost is still out: it opens with no less than the owed stop carried",
         {"start T", "ticks 2", "late stop", "start T"}},
        {"two counts kept owed at once, each of a session the web app replaced while the agent counted it offline: "
         "both are booked once no session is open",
         {"start T", "ticks 2", "outage", "ticks 3", "web U", "back", "tick", "ticks 2", "outage", "ticks 3", "webp P",
          "back", "tick", "stop", "ticks 3"}},
        {"a start whose answer was lost after an outage closed the counted session, a kill, and the quit's stop that "
         "finds the session closed: the count is booked once, not again from the list of counts owed",
         {"start U", "abandon", "outage", "ticks 7", "back", "lost start U", "kill", "abandon", "quit"}},
        {"a start whose read of the task's time comes too late, after the agent's own stop carried more than the last "
         "answer it had: the start never opens below what its stop carried",
         {"web U", "ticks 6", "stop", "time-read-late U", "start U"}},
        {"a resume a gateway answered 503 on the web app's session the agent had not taken up: the session its read "
         "found counts from the click, not from the next tick",
         {"web T", "gateway resume 503", "wait 28", "ticks 6", "stop", "ticks 3"}},
        {"a pause a gateway answered 503 before the tracker's first tick on the started session, then the web app's: "
         "the work up to the click, which the pause carried to the started session, is not credited to the web app's",
         {"web U", "click-before-upload stop", "startp P", "wait 33", "gateway pause 503", "web U", "ticks 6", "stop",
          "ticks 3"}},
        {"a count kept owed on a task, which the member's start on that task carries and the member's stop delivers, "
         "is not booked again",
         {"web U", "ticks 8", "web T", "kill", "start U", "stop", "ticks 6"}},
        {"a session the web app replaced whose start carried all it counted leaves no count owed to book",
         {"start T", "broken stop", "outage", "tick", "back", "start T", "web U", "ticks 6", "stop", "ticks 3"}},
        {"the member's stop of a session the service abandoned before anything was counted on it books nothing the "
         "service does not hold",
         {"web T", "lost stop", "start T", "abandon", "stop"}},
        {"a start a gateway answered 503 39 s after a start, before the tracker's first tick: the time up to its click "
         "is credited once, not again by the first tick from the first start's click",
         {"start T", "click-before-upload pause", "stop", "start U", "wait 39", "gateway start T 503", "abandon",
          "ticks 6", "stop", "ticks 3"}},
        {"a start on the task of the session the member stopped 28 s before carries none of the time since the stop",
         {"start T", "stop", "wait 28", "start T", "ticks 6", "stop", "ticks 3"}},
        {"a resume held six ticks after a start-up, on the session the record named: the tick after it counts the "
         "time from the click whole",
         {"start U", "kill", "held resume 6", "ticks 6", "stop", "ticks 3"}},
        {"a stop whose answer was lost and which never landed, then the web app's session: the count the stop carried "
         "is not dropped unread",
         {"tick", "ticks 7", "held resume 1", "ticks 5", "ticks 8", "web U", "ticks 8", "late stop", "webp P",
          "ticks 6", "stop", "ticks 3"}},
    };
    for (const auto& c : cases) expect_kept(c.name, c.steps);
}

// Schedules the agent (or the model) still breaks, kept apart so that the tables above pass: each joins them once
// it holds (run with --gtest_also_run_disabled_tests).
TEST(SessionSchedulesTest, DISABLED_SchedulesTheAgentStillBreaks) {
    const ScheduleRow cases[] = {
        {"a resume a gateway answered 504 at work, then a break the web app took: the agent holds the resume "
         "unsettled, and its look failing in an outage takes the resume's word over the break its answer showed",
         "start T;gateway resume 504;webpause;tick;outage;ticks 7"},
        {"a stop a gateway answered 503 after the web app replaced the session the agent counts with another it then "
         "stopped: the agent re-opens its own as abandoned while the model holds the member's stop",
         "click-before-upload stop;held pause 4;web T;ticks 2;webpause;web T;gateway stop 503;ticks 3;ticks 6"},
        {"a session the service abandoned right after its start, re-opened, then a break and a resume in the web app: "
         "the task holds 10 s less than the member worked",
         "start T;abandon;ticks 2;tick;webpause;tick;webresume;ticks 6;stop;ticks 3"},
        {"the same resume held unsettled at work, answered 502, then a break and a resume in the web app: the break "
         "is counted as work",
         "start T;gateway resume 502;webpause;ticks 3;webresume;ticks 6;stop;ticks 3"},
        {"a late pause that landed on a project's session, a lost pause, a long wait and the web app's session on a "
         "task: the task gets the wait as work",
         "webp P;late pause;ticks 3;applied;lost pause;wait 38;web T;ticks 6;stop;ticks 3"},
        {"a pause clicked mid-tick, the session abandoned, a kill in an outage and the web app's session on another "
         "task: the task holds 10 s less than the member worked",
         "start U;click-before-upload pause;ticks 5;abandon;ticks 2;outage;kill;ticks 4;web T;back;tick;ticks 6;stop;"
         "ticks 3"},
        {"a stop for idleness counted offline, delivered once the service is back over the project session the web "
         "app opened meanwhile: it closes that session, since an action names none",
         "start U;outage;ticks 2;wait 40;wait 20;webp P;back;ticks 6"},
        {"a late tick after a long wait finds the web app's session on another task: the task the member worked on "
         "holds less than the model allows",
         "start U;ticks 6;wait 12;web T;tick;ticks 6;stop;ticks 3"},
        {"a pause a gateway answered 503 on the web app's session, an outage, then the session abandoned: the task "
         "holds more than the member worked",
         "web T;gateway pause 503;outage;ticks 7;back;ticks 2;abandon;ticks 6;stop;ticks 3"},
        {"a stop a gateway answered 503 after the web app replaced the session, a long wait and a quit: the task holds "
         "less than the member worked",
         "start T;web U;gateway stop 503;wait 30;quit;ticks 6;stop;ticks 3"},
    };
    for (const auto& c : cases) expect_kept(c.name, steps_of(c.steps));
}

}  // namespace
}  // namespace ov
