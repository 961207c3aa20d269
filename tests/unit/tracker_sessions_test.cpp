// The tracker and the member's session actions together on a clock that moves only when told: sessions started
// in the web app or from the page, breaks, outages, kills and quits, abandoned sessions, and the member away
// from the keyboard. What matters is what the service receives: every action and sync carries the counters of
// the session it lands on, and time away is worked time within the allowance and idle time past it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/session_world.h"

namespace ov {
namespace {

using test::World;

// Task T holds 100 s active and 10 s idle on the service, task U 700 and 70. The tracker polls at 0, 15, 30 …
// seconds of each run and credits 5 s a tick; "web T" then "ticks 6" leaves T counted to 125 s (synced at 100).
TEST(TrackerSessionsTest, EveryActionAndSyncCarriesTheCountersOfTheSessionItLandsOn) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> posts;     // after "mark"
        std::string open;                   // the service's open session at the end
        std::optional<std::vector<std::string>> statuses;  // after "mark"
        bool paused = false;
    } cases[] = {
        {"the web app opens another task and the member pauses at once: the break is the new session's, from the "
         "click",
         {"web T", "ticks 6", "web U", "mark", "pause", "ticks 12", "resume", "tick"},
         {"idle U 700/70", "sync U 700/70", "sync U 700/90", "sync U 700/110", "resume U 700/130"},
         "U 700/130 active",
         std::nullopt},
        {"on a break, the web app stops the session and opens another task's between two polls: the break's sync "
         "waits for the poll, which finds the new session",
         {"web U", "ticks 6", "pause", "ticks 4", "mark", "web T", "ticks 6"},
         {"sync T 100/10"},
         "T 100/10 active",
         std::nullopt},
        {"the same, with a pause the service takes 10 s to answer: the tick that comes due waits for it, and the new "
         "session's break counts from the click",
         {"web T", "ticks 6", "web U", "mark", "held pause 2", "ticks 12", "resume", "tick"},
         {"idle U 700/70", "sync U 700/80", "sync U 700/100", "sync U 700/120", "sync U 700/140", "resume U 700/145"},
         "U 700/145 active",
         std::nullopt},
        {"a start from the page, then a stop a second later: the second is counted",
         {"web T", "ticks 6", "mark", "start U", "wait 1", "stop", "ticks 3"},
         {"sync T 130/10", "start U 700/70", "stop U 701/70"},
         "none",
         std::nullopt},
        {"a start from the page, then a pause at once: none of the last task's time goes to the new session",
         {"web T", "ticks 6", "mark", "start U", "pause", "ticks 4"},
         {"sync T 130/10", "start U 700/70", "idle U 700/70", "sync U 700/70"},
         "U 700/70 idle",
         std::nullopt,
         true},
        {"a session adopted 0.8 s after the web app opened it has no time yet",
         {"ticks 6", "wait 4.2", "web T", "wait 0.8", "mark", "tick"},
         {"sync T 100/10"},
         "T 100/10 active",
         std::vector<std::string>{"Task session active"}},
        {"killed and started again while the service is away: counting goes on from the progress file",
         {"web T", "ticks 6", "outage", "kill", "mark", "ticks 12", "back", "tick"},
         {"sync T 185/10"},
         "T 185/10 active",
         // The restarted run asks at every tick until the service first answers: twelve failed asks say so.
         std::vector<std::string>{"Task session active", "Offline — still counting, not yet synced",
                                  "Reconnected — your time is confirmed"}},
        {"killed during an outage in which the service abandoned the session: the count up to the first answer is "
         "booked, and nothing is tracked after it",
         {"web T", "ticks 6", "outage", "abandon", "kill", "mark", "ticks 12", "back", "tick"},
         {"start T 185/10", "stop T 185/10"},
         "none",
         std::vector<std::string>{"Task session active", "Offline — still counting, not yet synced",
                                  "Reconnected — your time is confirmed", "Signed in — waiting for timer"}},
        {"quit, then started while the service is away: the closed session stays closed",
         {"web T", "ticks 6", "mark", "quit", "outage", "ticks 6", "back", "ticks 3"},
         {"stop T 130/10"},
         "none",
         std::vector<std::string>{}},
        {"stopped by the member and killed before the tracker saw it, then started while the service is away",
         {"web T", "ticks 6", "stop", "kill", "mark", "outage", "ticks 6", "back", "ticks 3"},
         {},
         "none",
         std::vector<std::string>{}},
        {"killed during a break: the break goes on and the resume sends the real totals",
         {"web T", "ticks 6", "pause", "ticks 4", "kill", "mark", "tick", "ticks 4", "resume"},
         {"sync T 130/25", "sync T 130/45", "resume T 130/50"},
         "T 130/50 active",
         std::vector<std::string>{"Timer paused — on a break", "Task session active"}},
        {"abandoned by the service, which then answers a null session: re-opened with the count",
         {"web T", "ticks 6", "mark", "abandon", "tick"},
         {"start T 130/10"},
         "T 130/10 active",
         std::vector<std::string>{"Task session active"}},
        {"re-opened after the service abandoned it: the seconds between the last tick and the poll that found it "
         "gone are work all the same",
         {"web T", "ticks 6", "mark", "abandon", "ticks 6", "stop"},
         {"start T 130/10", "sync T 145/10", "stop T 160/10"},
         "none",
         std::nullopt},
        {"re-opened after the service abandoned it, then stopped before the next tick: the stop carries the "
         "re-opened session's count, not the service's figures of it",
         {"web T", "ticks 6", "mark", "abandon", "tick", "stop"},
         {"start T 130/10", "stop T 135/10"},
         "none",
         std::nullopt},
        {"a project's session abandoned while all its time is the member's open run away from the keyboard: "
         "re-opened all the same, and the run is work when the member is back",
         {"startp P", "input", "ticks 8", "mark", "abandon", "ticks 4", "input", "pause"},
         {"start @P 0/0", "idle - 60/0"},
         "@P 60/0 idle",
         std::nullopt,
         true},
        {"re-opened after the service abandoned it, then paused before the next poll: the break goes on from the "
         "pause's count, none of the work before it counted twice",
         {"web T", "ticks 6", "mark", "abandon", "tick", "pause", "ticks 6", "resume", "ticks 3", "stop"},
         {"start T 130/10", "idle T 135/10", "sync T 135/20", "resume T 135/40", "sync T 145/40", "stop T 150/40"},
         "none",
         std::nullopt},
        {"a tick that lands after the agent closed the session does not re-open it",
         {"web T", "ticks 6", "mark", "close", "tick"},
         {"stop T 130/10"},
         "none",
         std::nullopt},
        {"a project's session killed during an outage in which the service abandoned it: booked on the project",
         {"webp P", "ticks 6", "outage", "abandon", "kill", "mark", "ticks 12", "back", "tick"},
         {"start @P 85/0", "stop @P 85/0"},
         "none",
         std::vector<std::string>{"Task session active", "Offline — still counting, not yet synced",
                                  "Reconnected — your time is confirmed", "Signed in — waiting for timer"}},
        {"a start from the page counts from the service's answer, and the stop up to its own instant",
         {"web T", "ticks 6", "mark", "wait 2", "start U", "wait 3", "ticks 8", "wait 3", "stop"},
         {"sync T 132/10", "start U 700/70", "sync U 703/70", "sync U 733/70", "stop U 746/70"},
         "none",
         std::nullopt},
        {"a pause credits up to its own instant, and the break counts from there",
         {"web T", "ticks 6", "mark", "wait 3", "pause", "ticks 4", "wait 2", "stop"},
         {"idle T 133/10", "sync T 133/10", "stop T 133/32"},
         "none",
         std::nullopt},
        {"a pause the service takes 10 s to answer: no second after the click is work, the break has them",
         {"web T", "ticks 6", "mark", "wait 3", "held pause 2", "ticks 4", "wait 2", "stop"},
         {"idle T 133/10", "sync T 133/20", "sync T 133/40", "stop T 133/47"},
         "none",
         std::nullopt},
        {"killed during a break while the service is away: the break goes on, and the resume and the work after "
         "it carry the break's idle time once",
         {"web T", "ticks 6", "pause", "ticks 2", "outage", "kill", "mark", "ticks 6", "back", "ticks 6", "resume",
          "ticks 5"},
         {"sync T 130/45", "sync T 130/65", "resume T 130/75", "sync T 150/75"},
         "T 150/75 active",
         std::vector<std::string>{"Timer paused — on a break", "Task session active"}},
        {"killed and started again: the adopted session says so and goes on from the progress file",
         {"web T", "ticks 3", "kill", "mark", "tick"},
         {"sync T 110/10"},
         "T 110/10 active",
         std::vector<std::string>{"Task session active"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        for (const auto& step : c.steps) world.run(step);
        EXPECT_EQ(world.posts(), c.posts);
        EXPECT_EQ(world.open_session(), c.open);
        if (c.statuses) {
            EXPECT_EQ(world.statuses(), *c.statuses);
        }
        EXPECT_EQ(world.paused(), c.paused);
    }
}

// Per task, the totals the service receives never fall: what a member worked stays worked.
void expect_totals_never_fall(const std::vector<std::string>& posts) {
    std::map<std::string, std::pair<long, long>> last;  // task -> active, idle
    for (const auto& post : posts) {
        std::istringstream words(post);
        std::string action, task;
        long active = 0, idle = 0;
        char slash = 0;
        words >> action >> task >> active >> slash >> idle;
        auto [it, fresh] = last.try_emplace(task, active, idle);
        if (!fresh) {
            EXPECT_GE(active, it->second.first) << post;
            EXPECT_GE(idle, it->second.second) << post;
            it->second = {std::max(active, it->second.first), std::max(idle, it->second.second)};
        }
    }
}

// The member's action meets the tracker: its answer held while a tick comes due, or applied by the service and
// lost on the way back, at a poll, a break's tick, a pending idle stop or a capped sync. Task T holds 100 s active
// and 10 s idle; "web T" then "ticks 6" leaves T counted to 125 s at 25 s, with a poll due at the next tick, at
// 30 s.
struct TotalsCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> posts;  // after "mark"
    std::string open;                // the service's open session at the end
    bool paused = false;             // the agent's break at the end, which the service's agrees with
    bool at_keyboard = true;
    // A pause or resume the service applied late set its totals back to the click's: what the agent sends from there
    // follows them, below what it sent before.
    bool set_back_late = false;
};

// Each case from a fresh start: what the service received, that no task's totals fell, what it holds at the end.
void expect_totals(const std::vector<TotalsCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world(c.at_keyboard);
        for (const auto& step : c.steps) world.run(step);
        EXPECT_EQ(world.posts(), c.posts);
        if (!c.set_back_late) expect_totals_never_fall(world.posts());
        EXPECT_EQ(world.open_session(), c.open);
        EXPECT_EQ(world.paused(), c.paused);
    }
}

TEST(TrackerSessionsTest, AnActionWhoseAnswerIsHeldOrLostLeavesTheTotalsAsWorked) {
    expect_totals({
        {"a pause whose answer is lost: the next poll finds the break, which goes on with the worked time",
         {"web T", "ticks 6", "mark", "wait 3", "lost pause", "ticks 3", "ticks 5"},
         {"idle T 133/10", "sync T 133/10", "sync T 133/30"},
         "T 133/30 idle",
         true},
        {"a resume whose answer is held while a break tick comes due: none of the seconds after the click is idle",
         {"web T", "ticks 6", "pause", "ticks 4", "mark", "wait 2", "held resume 2", "ticks 3", "stop"},
         {"resume T 130/32", "sync T 150/32", "stop T 160/32"},
         "none"},
        {"a resume whose answer is lost: the next tick's poll finds the work, which counts from the click",
         {"web T", "ticks 6", "pause", "ticks 4", "mark", "lost resume", "ticks 6", "stop"},
         {"resume T 130/30", "sync T 130/30", "stop T 160/30"},
         "none"},
        {"a pause that never reached the service: the next tick's poll finds the work, which never stopped",
         {"web T", "ticks 6", "mark", "wait 3", "dropped pause", "ticks 6", "stop"},
         {"idle T 133/10", "sync T 138/10", "stop T 163/10"},
         "none"},
        {"a pause whose answer is lost while the service goes away: the click decides, the break counts from it",
         {"web T", "ticks 6", "mark", "wait 3", "lost pause", "outage", "ticks 4", "back", "ticks 4"},
         {"idle T 133/10", "sync T 133/30"},
         "T 133/30 idle",
         true},
        {"a stop on a break whose answer is lost: the next poll forgets the session, and nothing re-opens it",
         {"web T", "ticks 6", "pause", "ticks 2", "mark", "lost stop", "ticks 6"},
         {"stop T 130/20"},
         "none"},
        {"a pause whose answer is lost, its session abandoned, then the member's stop before any tick: with nothing "
         "open the click decides, and the stop carries the pause's count, not the break since as work, which the "
         "task holds already and nothing books again",
         {"web T", "ticks 6", "mark", "wait 3", "lost pause", "wait 20", "abandon", "stop"},
         {"idle T 133/10", "stop T 133/10"},
         "none"},
        {"the same after a resume whose answer is lost: the time since its click is work, not the break's",
         {"web T", "ticks 6", "pause", "ticks 4", "mark", "lost resume", "wait 20", "abandon", "stop"},
         {"resume T 130/30", "stop T 150/30", "start T 150/30", "stop T 150/30"},
         "none"},
        {"a stop whose answer is lost while counting: no session at the next poll is that stop, nothing re-opens it",
         {"web T", "ticks 6", "mark", "lost stop", "captures 0", "ticks 6", "captures 0"},
         {"stop T 130/10"},
         "none"},
        {"a stop whose answer is lost, then a kill before the next poll: the restart re-opens nothing either",
         {"web T", "ticks 6", "mark", "lost stop", "record owed", "kill", "ticks 6", "record none"},
         {"stop T 130/10"},
         "none"},
        {"a stop that never reached the service: its next answer still holds the session, and the stop goes out "
         "with the click's totals, nothing counted or captured after it",
         {"web T", "ticks 6", "mark", "wait 2", "dropped stop", "ticks 6", "captures 0", "record none"},
         {"stop T 132/10", "stop T 132/10"},
         "none"},
        {"a start whose answer is held while a poll and a sync come due: the sync names the session it opened, "
         "counted from the click",
         {"web T", "ticks 6", "mark", "held start U 1", "ticks 3"},
         {"sync T 130/10", "start U 700/70", "sync U 705/70"},
         "U 705/70 active"},
        {"a start the service answers 10 s late, stopped a minute after the click: the whole minute is work",
         {"web U", "ticks 6", "mark", "held start T 2", "ticks 9", "stop"},
         {"sync U 730/70", "start T 100/10", "sync T 110/10", "sync T 140/10", "stop T 160/10"},
         "none"},
        {"a start whose answer is lost between two ticks: the session the next poll finds counts from the click, "
         "none of the seconds before it, which the start's sync gave the last task",
         {"web T", "ticks 6", "wait 4", "mark", "lost start U", "ticks 6", "stop"},
         {"sync T 134/10", "start U 700/70", "sync U 700/70", "stop U 730/70"},
         "none"},
        {"a resume whose answer is lost finds the web app's session the agent had not taken up: its work counts "
         "from the click, not from the next tick",
         {"web T", "mark", "lost resume", "wait 22", "ticks 6", "stop"},
         {"resume T 100/10", "sync T 122/10", "stop T 152/10"},
         "none"},
        {"a resume a gateway answers 502 finds the session of a start whose answer was lost: the same",
         {"lost start T", "mark", "gateway resume 502", "wait 29", "ticks 6", "stop"},
         {"resume T 100/10", "sync T 129/10", "stop T 159/10"},
         "none"},
        {"a resume that hands the web app's session over, then a quit before the next tick: the quit carries the "
         "work since the click",
         {"web T", "mark", "resume", "wait 29", "quit"},
         {"resume T 100/10", "stop T 129/10"},
         "none"},
        {"a resume the service answers 30 s late that hands a session over: the first tick counts the whole wait",
         {"lost start U", "mark", "held resume 6", "ticks 6", "stop"},
         {"resume U 700/70", "sync U 730/70", "sync U 760/70", "stop U 765/70"},
         "none"},
        {"a stop whose answer is held while a capped sync comes due: the tick sends nothing after it",
         {"web T", "ticks 6", "cap", "mark", "held stop 1", "ticks 3"},
         {"stop T 130/10"},
         "none"},
        {"a stop on a break whose answer is lost while the service goes away, then a session opened in the web "
         "app: the break ends with the stop, and nothing empty is sent to land on the new session",
         {"web T", "ticks 6", "pause", "ticks 2", "mark", "lost stop", "outage", "ticks 6", "back", "web U",
          "ticks 6"},
         {"stop T 130/20", "sync U 700/70"},
         "U 700/70 active"},
        {"a stop the service applies after its answer was lost: the look right after the loss proves nothing, and "
         "the session the web app opens next gets no second stop",
         {"web T", "ticks 6", "mark", "late stop", "tick", "applied", "web U", "ticks 6", "captures 3"},
         {"stop T 130/10", "sync U 700/70"},
         "U 700/70 active"},
        {"a stop whose answer was lost and that never lands: it goes out again once a later answer still shows the "
         "session open",
         {"web T", "ticks 6", "mark", "late stop", "tick", "tick", "ticks 3", "captures 0"},
         {"stop T 130/10", "stop T 130/10"},
         "none"},
        {"a pause the service applies after its answer was lost: none of the break is work, whatever the look right "
         "after the loss showed",
         {"web T", "ticks 6", "mark", "wait 3", "late pause", "tick", "applied", "ticks 5"},
         {"idle T 133/10", "sync T 133/10", "sync T 133/35"},
         "T 133/35 idle",
         true},
        {"a resume the service answers after 25 s: all of it is work once the answer comes",
         {"web T", "ticks 6", "pause", "ticks 4", "mark", "held resume 5", "ticks 3", "stop"},
         {"resume T 130/30", "sync T 165/30", "stop T 175/30"},
         "none"},
        {"a resume the service applies 30 s after its answer was lost: the time from the click is work, not cut by "
         "the ticks that waited",
         {"web T", "ticks 6", "pause", "ticks 4", "mark", "late resume", "tick", "wait 25", "applied", "tick", "stop"},
         {"resume T 130/30", "sync T 160/30", "stop T 165/30"},
         "none"},
        {"a pause on the web app's session before the first tick, then a sign-in: the new controller goes on with "
         "that break, and a resume the service applies late counts from its click",
         {"web U", "pause", "sign-in", "mark", "late resume", "ticks 6", "applied", "ticks 6", "stop"},
         {"resume U 700/70", "sync U 700/70", "sync U 700/95", "sync U 740/70", "stop U 760/70"},
         "none",
         false,
         true,
         true},
        {"a stop that a gateway answers 504 after the service applied it: nothing re-opens the session or captures "
         "it",
         {"web T", "ticks 6", "mark", "gateway stop 504", "captures 0", "ticks 6", "captures 0", "record none"},
         {"stop T 130/10"},
         "none"},
        {"a pause that a gateway answers 502 after the service applied it: the break counts from the click",
         {"web T", "ticks 6", "mark", "wait 3", "gateway pause 502", "ticks 3", "ticks 5"},
         {"idle T 133/10", "sync T 133/10", "sync T 133/30"},
         "T 133/30 idle",
         true},
        {"a pause a gateway answers 502, sent while the service showed the session abandoned, then an outage: it "
         "had nothing to land on, so the member is at work as told, and the time counted offline re-opens the session",
         {"web T", "ticks 8", "abandon", "mark", "gateway pause 502", "outage", "ticks 6", "back", "ticks 6", "stop"},
         {"idle T 140/10", "start T 175/10", "sync T 190/10", "stop T 200/10"},
         "none"},
        {"a resume a gateway answers 502, then the session abandoned: no session can't say whether the resume "
         "landed, so the click decides, and the session is re-opened as work",
         {"web T", "ticks 6", "pause", "ticks 4", "mark", "gateway resume 502", "abandon", "ticks 6", "stop"},
         {"resume T 130/30", "start T 130/30", "sync T 145/30", "stop T 160/30"},
         "none"},
        {"the same with a stop a gateway answers 503 after the service closed the session: the stop's read showed "
         "the resume landed, which counts from its click, and the session is re-opened as work at the next poll",
         {"web T", "ticks 6", "pause", "ticks 4", "mark", "gateway resume 502", "gateway stop 503", "ticks 6", "stop"},
         {"resume T 130/30", "stop T 130/30", "start T 140/30", "sync T 155/30", "stop T 160/30"},
         "none"},
        {"a stop answered 503 stays a failure: the session goes on",
         {"web T", "ticks 6", "mark", "outage", "failed stop", "back", "ticks 3"},
         {"stop T 130/10", "sync T 130/10"},
         "T 130/10 active"},
        {"a stop a gateway answers 503 after the service applied it, then a kill before the next tick: the start-up "
         "goes on from the count the stop carried, and the member's stop sends no less",
         {"web T", "ticks 6", "mark", "wait 3", "gateway stop 503", "kill", "stop", "ticks 3"},
         {"stop T 133/10", "stop T 133/10"},
         "none"},
        {"a stop and a pause once the agent has settled a lost stop: nothing is sent, the member is told",
         {"web T", "ticks 6", "mark", "late stop", "tick", "applied", "tick", "unknown stop", "unknown pause"},
         {"stop T 130/10"},
         "none"},
        {"a pause that comes while the tick's poll is out, answered 10 s later: the break counts from the click",
         {"web T", "ticks 5", "mark", "wait 3", "click-in-poll pause", "ticks 4", "stop"},
         {"idle T 128/10", "sync T 128/25", "stop T 128/45"},
         "none"},
        {"the same with a resume: the work counts from the click",
         {"web T", "ticks 5", "pause", "ticks 4", "mark", "wait 3", "click-in-poll resume", "ticks 4", "stop"},
         {"resume T 125/33", "sync T 140/33", "stop T 160/33"},
         "none"},
        {"a pause sent to the session the web app had just opened, applied after its answer was lost: the look "
         "right after the loss proves nothing there either, none of the break is work, and the break counts from "
         "the click on the session the pause's read found",
         {"web T", "ticks 6", "web U", "mark", "late pause", "tick", "applied", "ticks 6"},
         {"idle U 700/70", "sync U 700/70", "sync U 700/100"},
         "U 700/100 idle",
         true},
        {"a pause the service applies 30 s late, after the agent judged it not applied: the break counts from the "
         "click, and nothing sent after it carries the work counted meanwhile",
         {"web T", "ticks 6", "mark", "wait 3", "late pause", "tick", "tick", "ticks 4", "applied", "ticks 6"},
         {"idle T 133/10", "sync T 138/10", "sync T 133/45", "sync T 133/65"},
         "T 133/65 idle",
         true,
         true,
         true},
        {"the same pause landing just before the member quits: the action's look finds it, and sends "
         "none of the work counted meanwhile",
         {"web T", "ticks 6", "mark", "wait 3", "late pause", "tick", "tick", "ticks 3", "applied", "quit"},
         {"idle T 133/10", "sync T 138/10", "stop T 133/35"},
         "none",
         false,
         true,
         true},
        {"the same pause landing before the member pauses again, then killed: the record holds the break's "
         "counters, and the start-up counts none of it as work",
         {"web T", "ticks 6", "mark", "wait 3", "late pause", "tick", "tick", "ticks 3", "applied", "pause", "kill",
          "ticks 6"},
         {"idle T 133/10", "sync T 138/10", "idle T 133/35", "sync T 133/35", "sync T 133/55"},
         "T 133/55 idle",
         true,
         true,
         true},
        {"the same pause landing just before the member resumes",
         {"web T", "ticks 6", "mark", "wait 3", "late pause", "tick", "tick", "ticks 3", "applied", "wait 5", "resume",
          "ticks 3"},
         {"idle T 133/10", "sync T 138/10", "resume T 133/40", "sync T 143/40"},
         "T 143/40 active",
         false,
         true,
         true},
        {"a pause whose answer is lost, then the web app opens another task before the agent looks: the new "
         "session counts from the answer that shows it, none of the time since the click",
         {"web T", "ticks 5", "mark", "late pause", "tick", "web U", "ticks 6", "stop"},
         {"idle T 125/10", "sync U 700/70", "stop U 730/70"},
         "none"},
        {"a pause a gateway answered 503, which landed, then an abandonment and a kill before the next tick: the stop "
         "after the start-up carries the pause's totals, never the older record's",
         {"web T", "ticks 6", "mark", "gateway pause 503", "abandon", "kill", "stop", "ticks 3", "record none"},
         {"idle T 130/10", "stop T 130/10"},
         "none"},
        {"the same with the sync a start sends first, the start answered 503",
         {"web T", "ticks 6", "mark", "gateway start U 503", "abandon", "kill", "stop", "ticks 3", "record none"},
         {"sync T 130/10", "start U 700/70", "stop T 130/10"},
         "none"},
        {"a stop that meets an idle stop still on its way: the idle stop's totals go out once, with it",
         {"web A60", "ticks 3", "outage", "ticks 10", "pending A60 100/70", "back", "mark", "stop", "ticks 3",
          "pending none"},
         {"stop A60 100/70"},
         "none",
         false,
         false},
    });
}

// The service applies the member's action and the connection breaks before any byte of its answer, on a connection
// kept alive from an earlier request, where a transport would send the action again on its own: the action reaches
// the service once, and the agent's own reads settle it as they settle a lost answer. A stop is never booked as
// another session, a start never opens a second one.
TEST(TrackerSessionsTest, AnActionWhoseConnectionBreaksAfterItWasAppliedReachesTheServiceOnce) {
    expect_totals({
        {"a stop: the next poll finds no session, the stop that arrived, and nothing books it again",
         {"web T", "ticks 6", "mark", "broken stop", "captures 0", "ticks 6", "captures 0", "record none"},
         {"stop T 130/10"},
         "none"},
        {"a start: the session it opened is taken up and counted, never started again",
         {"web T", "ticks 5", "credit", "mark", "broken start U", "ticks 6", "stop", "ticks 3", "record none"},
         {"sync T 125/10", "start U 700/70", "sync U 700/70", "stop U 730/70"},
         "none"},
        {"a pause: the break counts from the click",
         {"web T", "ticks 6", "mark", "wait 3", "broken pause", "ticks 3", "ticks 5"},
         {"idle T 133/10", "sync T 133/10", "sync T 133/30"},
         "T 133/30 idle",
         true},
        {"a resume: the work counts from the click",
         {"web T", "ticks 6", "pause", "ticks 4", "mark", "broken resume", "ticks 6", "stop"},
         {"resume T 130/30", "sync T 130/30", "stop T 160/30"},
         "none"},
    });
}

// The session's edges: a start-up that finds a record the service never received all of, a stop the agent could
// not deliver, and the ticks right after a stop. What was counted reaches the service once, what the member
// closed stays closed, and nothing is counted or captured after a stop. Task T holds 100 s active and 10 s idle.
TEST(TrackerSessionsTest, NoCountedSecondIsLostAndNothingIsCapturedAtTheSessionsEdges) {
    expect_totals({
        {"killed while counting offline, abandoned meanwhile, started with the service back: the count is booked, "
         "and nothing is tracked or captured after it",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "kill", "back", "mark", "tick", "ticks 6", "captures 0",
          "record none"},
         {"start T 155/10", "stop T 155/10"},
         "none"},
        {"counting offline while the web app stops the session and opens another task's: the count is booked "
         "once that session stops",
         {"web T", "ticks 6", "outage", "ticks 6", "webp P", "back", "mark", "ticks 6", "stop", "ticks 3"},
         {"sync @P 5/0", "stop - 35/0", "start T 155/10", "stop T 155/10"},
         "none"},
        {"counting offline while the web app stops the session and opens another on its task, the member stopping "
         "before the agent looks again: the stop carries the time counted offline",
         {"web T", "ticks 6", "outage", "ticks 6", "web T", "back", "mark", "stop", "ticks 3", "record none"},
         {"stop T 160/10"},
         "none"},
        {"the same with the web app's session on another task: the count is booked once the stop closed it",
         {"web T", "ticks 6", "outage", "ticks 6", "web U", "back", "mark", "stop", "ticks 3", "record none"},
         {"stop U 700/70", "start T 160/10", "stop T 160/10"},
         "none"},
        {"the same on the task, the member quitting: the quit's stop carries the time counted offline",
         {"web T", "ticks 6", "outage", "ticks 6", "web T", "back", "mark", "quit", "record none"},
         {"stop T 160/10"},
         "none"},
        {"the same, the member's pause coming first after the outage: it goes to the new session, and the count "
         "is booked all the same",
         {"web T", "ticks 6", "outage", "ticks 6", "back", "webp P", "mark", "pause", "ticks 6", "stop", "ticks 3"},
         {"idle - 0/0", "sync @P 0/0", "sync @P 0/20", "stop - 0/30", "start T 160/10", "stop T 160/10"},
         "none"},
        {"counting offline, the member starts another task once the service is back: the time counted offline "
         "goes to the session before the start replaces it",
         {"web U", "ticks 6", "outage", "ticks 6", "back", "mark", "start T", "ticks 3", "stop"},
         {"sync U 760/70", "start T 100/10", "sync T 100/10", "stop T 115/10"},
         "none"},
        {"counting offline, abandoned meanwhile, the member starts another task once the service is back: the time "
         "counted offline stays owed beside the started session, and is booked once it stops",
         {"web U", "ticks 6", "outage", "ticks 6", "abandon", "back", "mark", "start T", "ticks 3", "stop", "ticks 3",
          "record none"},
         {"start T 100/10", "sync T 100/10", "stop T 115/10", "start U 760/70", "stop U 760/70"},
         "none"},
        {"the same, the member starting the task counted offline: the started session opens from its count",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "back", "mark", "start T", "ticks 6", "stop", "ticks 3",
          "record none"},
         {"start T 160/10", "sync T 160/10", "stop T 190/10"},
         "none"},
        {"quit offline, abandoned meanwhile: the next start books the count and delivers the owed stop",
         {"web T", "ticks 6", "outage", "ticks 6", "mark", "quit", "record owed", "abandon", "back", "ticks 6",
          "record none", "captures 0"},
         {"stop T 160/10", "start T 160/10", "stop T 160/10"},
         "none"},
        {"quit offline, the session still open at the next start: the owed stop goes out with the counted time",
         {"web T", "ticks 6", "outage", "ticks 6", "mark", "quit", "ticks 2", "back", "ticks 6", "captures 0"},
         {"stop T 160/10", "stop T 160/10"},
         "none"},
        {"quit offline, then the member's stop at the next start finds the session still open and its answer is "
         "lost: it carries the owed count, not the service's older figures",
         {"web T", "ticks 6", "outage", "ticks 6", "mark", "quit", "back", "lost stop", "ticks 6", "record none",
          "captures 0"},
         {"stop T 160/10", "stop T 160/10"},
         "none"},
        {"signed out offline, another member signs in: the record is theirs to keep, and the first member's next "
         "sign-in delivers it",
         {"web T", "ticks 6", "outage", "ticks 2", "mark", "sign-out", "back", "ticks 6", "record owed", "sign-in",
          "tick", "record none", "ticks 3"},
         {"stop T 140/10", "stop T 140/10"},
         "none"},
        {"a record with no time is dropped at the first answer, as before",
         {"webp P", "tick", "outage", "abandon", "kill", "back", "mark", "ticks 3", "record none"},
         {},
         "none"},
        {"a stop, then polls that fail: nothing counted, captured or stopped for the stopped session",
         {"web A60", "ticks 6", "mark", "stop", "outage", "ticks 24", "captures 0", "pending none", "back", "ticks 3",
          "captures 0", "record none"},
         {"stop A60 130/10"},
         "none",
         false,
         false},
        {"a pause the service accepted, killed before the next tick while the service goes away: a break after "
         "the restart",
         {"web T", "ticks 6", "pause", "outage", "kill", "mark", "ticks 4", "back", "tick"},
         {"sync T 130/30"},
         "T 130/30 idle",
         true},
        {"the same with a resume: work after the restart",
         {"web T", "ticks 6", "pause", "ticks 4", "resume", "outage", "kill", "mark", "ticks 4", "back", "ticks 3"},
         {"sync T 150/30"},
         "T 150/30 active"},
        {"a stop, then the web app opens another session: the next poll adopts it, with none of the stopped "
         "session's time",
         {"web T", "ticks 6", "mark", "stop", "web U", "ticks 4"},
         {"stop T 130/10", "sync U 700/70"},
         "U 700/70 active"},
        {"a pause that lands while the tick's screenshot is on its way: the app slice after it is not taken",
         {"web T", "tick", "shots 10", "ticks 2", "mark", "pause-in-screenshot", "tick", "captures 1", "ticks 6",
          "captures 1"},
         {"idle T 115/10", "sync T 115/15", "sync T 115/35"},
         "T 115/35 idle",
         true},
        {"a pause while the tick's upload waits for the service: the pause is answered first",
         {"web T", "ticks 3", "mark", "pause-during-upload", "ticks 3"},
         {"idle T 115/10", "sync T 115/15"},
         "T 115/15 idle",
         true},
        {"a pause that lands while the tick reads the front window: nothing is captured for it, not even once its "
         "answer has come",
         {"web T", "ticks 6", "mark", "click-in-capture pause", "ticks 3", "captures 0", "ticks 6", "captures 0"},
         {"sync T 130/10", "idle T 130/10", "sync T 130/30", "sync T 130/50"},
         "T 130/50 idle",
         true},
        {"the same with a stop",
         {"web T", "ticks 6", "mark", "click-in-capture stop", "ticks 3", "captures 0", "ticks 6", "captures 0"},
         {"sync T 130/10", "stop T 130/10"},
         "none"},
        {"a pause whose answer was lost, then a stop, then polls that fail: the stop ended the pause, nothing shows "
         "a break or a session",
         {"web T", "ticks 6", "mark", "lost pause", "stop", "outage", "ticks 6", "status Signed in — waiting for timer",
          "back", "ticks 3", "status Signed in — waiting for timer"},
         {"idle T 130/10", "stop T 130/10"},
         "none"},
        {"a stop whose answer is lost, sent to the session the web app opened over the counted one: the counted one "
         "is over too, never re-opened as abandoned",
         {"webp P", "ticks 5", "web T", "mark", "lost stop", "ticks 6", "status Signed in — waiting for timer",
          "captures 0", "record none"},
         {"stop T 100/10"},
         "none"},
        {"the same with a stop whose answer is lost too",
         {"web T", "ticks 6", "mark", "lost pause", "lost stop", "outage", "ticks 6",
          "status Signed in — waiting for timer", "back", "ticks 3", "status Signed in — waiting for timer"},
         {"idle T 130/10", "stop T 130/10"},
         "none"},
    });
}

// A start-up's record and the service's first answer: what nobody started is booked, not tracked; what the
// service refuses outright is over; a click before the first answer carries the record's count; and a record is
// delivered only by the account that counted it. Task T holds 100 s active and 10 s idle; killed after six ticks
// offline, the record holds 155 s.
TEST(TrackerSessionsTest, AStartUpDeliversTheRecordItFindsAndTracksOnlyWhatWasStarted) {
    expect_totals({
        {"the booking's answer is lost: the session open on the record's task is the booking, closed, never counted",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "kill", "back", "mark", "lose-next start", "tick",
          "ticks 6", "captures 0", "record none"},
         {"start T 155/10", "stop T 155/10"},
         "none"},
        {"the booking's answer is lost and the member starts on its task: the session the start opened is the "
         "member's, counted until the member's stop, never closed as the booking, and it carries the booking's "
         "count, which is not booked again after",
         {"web T", "ticks 6", "abandon", "outage", "quit", "back", "mark", "lose-next start", "start T", "ticks 6",
          "status Task session active", "stop", "status Signed in — waiting for timer", "ticks 3", "record none"},
         {"start T 130/10", "start T 130/10", "sync T 130/10", "stop T 160/10"},
         "none"},
        {"the same with the member's start on a project, and the web app's session on the booking's task opened "
         "over it: opened after the member's, it is no booking, and is counted with the count owed on its task",
         {"web T", "ticks 6", "abandon", "outage", "quit", "back", "mark", "lose-next start", "startp P", "web T",
          "ticks 6", "status Task session active", "stop", "ticks 3", "record none"},
         {"start T 130/10", "start @P 0/0", "sync T 130/10", "stop T 160/10"},
         "none"},
        {"the booking's stop is lost and the session still shows open at the next look: no second stop until a "
         "later look",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "kill", "back", "mark", "lose-next stop", "tick",
          "ticks 6", "captures 0", "record none"},
         {"start T 155/10", "stop T 155/10"},
         "none"},
        {"the booking refused outright (the task was deleted): it is over, not sent every 5 s",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "kill", "back", "mark", "refuse", "tick", "ticks 6",
          "record none"},
         {"start T 155/10"},
         "none"},
        {"an owed stop refused outright: it is over, and the session stays as the service holds it",
         {"web T", "ticks 6", "outage", "ticks 6", "mark", "quit", "back", "refuse", "ticks 6", "record none",
          "captures 0"},
         {"stop T 160/10", "stop T 160/10"},
         "T 100/10 active"},
        {"an idle stop refused outright: it is over, and the member's start goes through",
         {"web A60", "ticks 3", "outage", "ticks 10", "pending A60 100/70", "back", "refuse", "mark", "tick",
          "pending none", "start U", "tick"},
         {"stop A60 100/70", "start U 700/70", "sync U 700/70"},
         "U 700/70 active",
         false,
         false},
        {"a stop clicked before the first answer after a restart: it carries the record's count",
         {"web T", "ticks 6", "outage", "ticks 6", "kill", "back", "mark", "stop", "ticks 3", "record none"},
         {"stop T 155/10"},
         "none"},
        {"a resume clicked before the first answer after a restart goes through: the service has shown the session "
         "open to the member at the machine, so when it abandons it later it is re-opened with its count",
         {"web T", "ticks 6", "kill", "mark", "resume", "abandon", "ticks 6", "stop"},
         {"resume T 125/10", "start T 125/10", "sync T 140/10", "stop T 155/10"},
         "none"},
        {"a start clicked before the first answer after a restart, its session abandoned before the service answers: "
         "the member started it at the machine, so it is re-opened with its count, not booked as the record's",
         {"start U", "tick", "kill", "mark", "start T", "abandon", "ticks 6", "stop"},
         {"sync U 700/70", "start T 100/10", "start T 100/10", "sync T 115/10", "stop T 130/10"},
         "none"},
        {"a resume clicked at work once the service is back, after a start-up during an outage: the offline seconds "
         "it carried are in the service's figures, which the tracker's count goes on from without adding them again",
         {"start U", "ticks 4", "kill", "outage", "ticks 4", "back", "mark", "resume", "ticks 6", "stop"},
         {"resume U 735/70", "sync U 745/70", "stop U 765/70"},
         "none"},
        {"another member's stop before their first answer leaves the first member's owed record, which their next "
         "sign-in delivers",
         {"web T", "ticks 6", "outage", "ticks 2", "mark", "sign-out", "back", "web-other U", "stop", "record owed",
          "sign-in", "tick", "record none", "ticks 3"},
         {"stop T 140/10", "stop U 700/70", "stop T 140/10"},
         "none"},
        {"a stop clicked before the first answer, on the record's session the service closed meanwhile: the stop "
         "finds no session, and the record's count is booked",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "kill", "back", "mark", "stop", "ticks 3", "record none"},
         {"stop T 155/10", "start T 155/10", "stop T 155/10"},
         "none"},
        {"the same after a tick that took the record up while the service was still away: booked once",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "kill", "tick", "back", "mark", "stop", "ticks 6",
          "record none", "captures 0"},
         {"stop T 160/10", "start T 160/10", "stop T 160/10"},
         "none"},
        {"the record's session is gone at the first answer and the web app opened one on another task: the count "
         "stays owed beside it, through a kill, and is booked once that session stops",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "kill", "back", "web U", "mark", "ticks 3", "kill",
          "ticks 3", "stop", "ticks 3", "record none"},
         {"sync U 700/70", "sync U 710/70", "stop U 725/70", "start T 155/10", "stop T 155/10"},
         "none"},
        {"the same from a record written when one owed count was kept: it loads, and the count is booked",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "kill", "back", "web U", "mark", "ticks 3",
          "single-owed-record", "kill", "ticks 3", "stop", "ticks 3", "record none"},
         {"sync U 700/70", "sync U 710/70", "stop U 725/70", "start T 155/10", "stop T 155/10"},
         "none"},
        {"the record's session is gone at the first answer and the web app opened one on its task: that session goes "
         "on from the record's count",
         {"web T", "ticks 6", "outage", "ticks 6", "abandon", "kill", "back", "web T", "mark", "ticks 6", "stop",
          "ticks 3", "record none"},
         {"sync T 155/10", "stop T 185/10"},
         "none"},
        {"quit offline, then the web app stopped the session with more on the task: the task holds the count, so "
         "nothing is booked, and nothing lowers it",
         {"web T", "ticks 6", "outage", "ticks 6", "mark", "quit", "web-stop 400", "back", "ticks 6", "record none"},
         {"stop T 160/10"},
         "none"},
        {"the same, the first read of the task's time failing: the booking waits for a read that answers, and never "
         "books the record's lower count",
         {"web T", "ticks 6", "outage", "ticks 6", "mark", "quit", "web-stop 400", "back", "time-read-fails T",
          "ticks 6", "record none"},
         {"stop T 160/10"},
         "none"},
        {"the same, the read refused outright (the task was deleted): the booking is over, with nothing booked",
         {"web T", "ticks 6", "outage", "ticks 6", "mark", "quit", "web-stop 400", "back", "time-read-fails T 404",
          "ticks 6", "record none"},
         {"stop T 160/10"},
         "none"},
        {"a record from before records named their account is not a later member's to send",
         {"web T", "ticks 6", "outage", "ticks 2", "old-record", "sign-in-other", "back", "mark", "ticks 6",
          "record counted"},
         {},
         "T 100/10 active"},
    });
}

// The member away from the keyboard. Each task below holds 100 s active and 10 s idle on the service and allows
// the idle seconds in its name (A0: none of its own, so the org-wide 90 s); the session is adopted at the
// first tick, with the agent's start as the last input. Stages: 0 within a minute (or the allowance when
// shorter), 1 from a minute, 2 from half the allowance, 3 at the whole allowance, which stops the session.
TEST(TrackerSessionsTest, TimeAwayIsWorkedWithinTheAllowanceAndIdlePastIt) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> posts;  // after "mark"
        std::string open;                // the service's open session at the end
        std::string stage;               // at the end
    } cases[] = {
        {"away for the whole allowance: the stop sends the run as idle, the syncs before it never counted it",
         {"web A300", "ticks 30", "stage 1", "tick", "stage 2", "mark", "ticks 30", "ticks 3", "stage 3", "pending none"},
         {"sync A300 100/10", "sync A300 100/10", "sync A300 100/10", "sync A300 100/10", "stop A300 100/310"},
         "none",
         "3"},
        {"back at stage 2: the run was work, counted from the next sync on",
         {"web A300", "ticks 31", "stage 2", "mark", "input", "tick", "stage 0", "ticks 5"},
         {"sync A300 255/10"},
         "A300 255/10 active",
         "0"},
        {"an allowance under a minute: stage 0 until it runs out, then the stop",
         {"web A60", "ticks 12", "stage 0", "mark", "tick"},
         {"stop A60 100/70"},
         "none",
         "3"},
        {"no allowance of the task's own: the org-wide threshold, half of it reached at the minute",
         {"web A0", "ticks 13", "stage 2", "mark", "ticks 6"},
         {"stop A0 100/100"},
         "none",
         "3"},
        {"a project that counts no idle time: never a stage, everything active",
         {"web OFF", "ticks 80", "stage 0", "mark", "ticks 6"},
         {"sync OFF 520/10"},
         "OFF 520/10 active",
         "0"},
        {"a break watches no one; the pause takes the run as work and the resume gives the whole allowance again",
         {"web A60", "ticks 7", "mark", "pause", "ticks 24", "stage 0", "resume", "ticks 12", "stage 0", "tick"},
         {"idle A60 135/10", "sync A60 135/25", "sync A60 135/45", "sync A60 135/65", "sync A60 135/85",
          "sync A60 135/105", "sync A60 135/125", "resume A60 135/130", "sync A60 135/130", "sync A60 135/130",
          "stop A60 135/190"},
         "none",
         "3"},
        {"input on a locked screen is nobody at work",
         {"web A300", "tick", "input", "tick", "lock", "typing 59", "stage 2", "mark", "typing 1"},
         {"stop A300 105/310"},
         "none",
         "3"},
        {"the same input on an open screen keeps the session going",
         {"web A300", "tick", "typing 70", "mark", "typing 6"},
         {"sync A300 460/10"},
         "A300 460/10 active",
         "0"},
        {"killed during a run: the file held the settled totals, so the run before is neither active nor idle",
         {"web A300", "ticks 41", "stage 2", "kill", "ticks 60", "stage 2", "mark", "tick"},
         {"stop A300 100/310"},
         "none",
         "3"},
        {"the service away when the allowance runs out: the stop is tried on every tick until it is back",
         {"web A60", "ticks 7", "outage", "ticks 6", "stage 3", "pending A60 100/70", "mark", "ticks 3", "back",
          "tick", "pending none", "ticks 3"},
         {"stop A60 100/70", "stop A60 100/70", "stop A60 100/70", "stop A60 100/70"},
         "none",
         "3"},
        {"quit while the idle stop waits: the quit delivers it",
         {"web A60", "ticks 7", "outage", "ticks 6", "back", "mark", "close"},
         {"stop A60 100/70"},
         "none",
         "3"},
        {"killed while the idle stop waits: the next run keeps the run's idle time on the session still open",
         {"web A60", "ticks 7", "outage", "ticks 6", "kill", "back", "mark", "tick"},
         {"sync A60 100/70"},
         "A60 100/70 active",
         "0"},
        {"a break taken on the session before its idle stop arrived ends with the session",
         {"web A60", "ticks 7", "outage", "ticks 6", "back", "mark", "pause", "ticks 6"},
         {"idle A60 100/10", "stop A60 100/70"},
         "none",
         "3"},
        {"killed during an outage: the restart judges time away by the task's allowance, not by a guess",
         {"web A300", "tick", "outage", "kill", "mark", "ticks 18", "stage 1", "back", "tick", "stage 1"},
         {"sync A300 100/10"},
         "A300 100/10 active",
         "1"},
        {"killed during an outage on a project that counts no idle time: all of it is work after the restart",
         {"web OFF", "tick", "outage", "kill", "mark", "ticks 18", "stage 0", "back", "tick"},
         {"sync OFF 190/10"},
         "OFF 190/10 active",
         "0"},
        {"a record without the task's settings holds the run without a stop until the service answers",
         {"web A300", "tick", "outage", "old-record", "kill", "mark", "ticks 18", "stage 2", "back", "tick",
          "stage 1"},
         {"sync A300 100/10"},
         "A300 100/10 active",
         "1"},
        {"input after the allowance ran out, before the tick that would stop: a return after the stop",
         {"web A60", "ticks 12", "stage 0", "wait 3", "input", "mark", "tick"},
         {"stop A60 100/73"},
         "none",
         "3"},
        {"a daily limit reached during an open run: the stop sends the settled totals",
         {"web A300", "ticks 14", "stage 1", "mark", "cap", "ticks 6"},
         {"sync A300 100/10", "stop A300 100/10"},
         "none",
         "0"},
        {"the machine sleeps while the member is away: the run spans the sleep, the input after wake is a return",
         {"web A300", "ticks 4", "sleep 7200", "input", "mark", "tick"},
         {"stop A300 100/30"},
         "none",
         "3"},
        {"a short sleep within the allowance, then input: the run before it is work, the sleep counts for nothing",
         {"web A300", "ticks 4", "sleep 100", "input", "mark", "ticks 4"},
         {"sync A300 120/10"},
         "A300 120/10 active",
         "0"},
        {"a pause after the allowance ran out, before the tick that would stop: the run is idle, and only once",
         {"web A60", "ticks 12", "wait 3", "mark", "pause", "ticks 2", "stop"},
         {"idle A60 100/73", "sync A60 100/73", "stop A60 100/83"},
         "none",
         "0"},
        {"a pause half a second after the tracker's credit, as the allowance runs out: no later total is lower",
         {"web A60", "tick", "wait 0.4", "input", "ticks 11", "wait 4.8", "credit", "wait 0.3", "mark", "pause",
          "ticks 2", "stop"},
         {"idle A60 105/70", "stop A60 105/80"},
         "none",
         "0"},
        {"a source that fails to answer within the run: the run goes on and the stop comes with the allowance",
         {"web A60", "ticks 7", "silent", "tick", "answering", "mark", "ticks 6"},
         {"stop A60 100/70"},
         "none",
         "3"},
        {"a source silent for a minute counts as none until it answers, and then time away counts again",
         {"web A300", "tick", "silent", "ticks 12", "stage 1", "tick", "stage 0", "ticks 60", "stage 0", "mark",
          "answering", "ticks 11", "stage 0", "tick", "stage 1"},
         {"sync A300 465/10", "sync A300 465/10"},
         "A300 465/10 active",
         "1"},
        {"a member typing through a source silent for 75 s: no stop, the minute it held is work",
         {"web A60", "typing 2", "silent", "typing 15", "stage 0", "answering", "mark", "typing 4"},
         {"sync A60 190/10"},
         "A60 190/10 active",
         "0"},
        {"typing through a silence just under a minute: the answer's input ends the run as work, whenever it came",
         {"web A60", "typing 2", "silent", "typing 11", "stage 0", "answering", "mark", "typing 6"},
         {"sync A60 190/10"},
         "A60 190/10 active",
         "0"},
        {"away while the source is silent past the allowance: no stop until it answers, the answer decides",
         {"web A60", "ticks 2", "silent", "ticks 12", "stage 2", "pending none", "answering", "mark", "tick"},
         {"stop A60 100/80"},
         "none",
         "3"},
        {"a compositor that comes up after the tracker started is found within a minute, and away counts from then",
         {"late-source", "web A60", "ticks 4", "compositor", "ticks 7", "mark", "ticks 12", "stage 0", "tick"},
         {"sync A60 155/10", "sync A60 155/10", "stop A60 155/70"},
         "none",
         "3"},
        {"a pause while the source is silent past the allowance: nothing showed the member away, the run is work",
         {"web A60", "ticks 2", "silent", "ticks 12", "mark", "pause", "resume"},
         {"idle A60 170/10", "resume A60 170/10"},
         "A60 170/10 active",
         "0"},
        {"a start after an idle stop: the stage is over and the new session has its whole allowance",
         {"web A60", "ticks 13", "stage 3", "mark", "start A300", "stage 0", "ticks 12", "stage 0", "tick", "stage 1"},
         {"start A300 100/10", "sync A300 100/10", "sync A300 100/10", "sync A300 100/10"},
         "A300 100/10 active",
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world(false);
        for (const auto& step : c.steps) world.run(step);
        EXPECT_EQ(world.posts(), c.posts);
        EXPECT_EQ(world.open_session(), c.open);
        EXPECT_EQ(world.stage(), c.stage);
        EXPECT_FALSE(world.paused());
    }
}

}  // namespace
}  // namespace ov
