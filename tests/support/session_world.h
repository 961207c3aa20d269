// One agent against the fake service on a clock that moves only when told, restartable: a kill drops the
// controller and the tracker's state and keeps the data files, as a kill -9 does. Steps written as words drive
// it: the member's clicks, the service's behaviour, kills and start-ups, and the clock. The tracker's session
// tables write them by hand; the session's schedules draw them at random.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/controller.h"
#include "agent/idle_source.h"
#include "agent/tracker.h"
#include "agent/upload_lane.h"
#include "platform/screen_image.h"
#include "state_fwd.h"
#include "support/controller_fixture.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace ov::test {

// Task T holds 100 s active and 10 s idle on the service, task U 700 and 70; tasks A0, A60 and A300 hold 100
// and 10 and allow the idle seconds in their names, OFF's project counts no idle time. The member is at the
// keyboard throughout, or, for the idle cases, only at the agent's start and where a step says so.
class World {
public:
    explicit World(bool member_at_keyboard = true);
    ~World();

    // Steps, one word and its argument each:
    //   tick, ticks N       one tick (or N), 5 s after each
    //   credit              one tick with no time after it
    //   wait S              S seconds pass without a tick
    //   sleep S             the machine sleeps S seconds (only the boot clock moves)
    //   webp PROJECT        the web app opens a session for the project, without a task
    //   web TASK            the web app opens a session for the task
    //   start TASK          the page starts the task
    //   startp PROJECT      the page starts the project, without a task
    //   pause, resume, stop the page's actions
    //   held ACTION N       the page's pause, resume, stop, "start TASK" or "startp PROJECT", whose answer the
    //                       service holds for N ticks' time
    //   lost ACTION         the page's pause, resume, stop or "start TASK", which the service applies and whose
    //                       answer is lost
    //   dropped ACTION      the page's pause, resume or stop, which never reaches the service and whose answer
    //                       never comes
    //   gateway ACTION S    the page's pause, resume, stop or "start TASK", which the service applies and its
    //                       proxy answers S
    //   broken ACTION       the page's pause, resume, stop or "start TASK", which the service applies; its
    //                       connection then breaks before any byte of the answer (on a connection kept alive from
    //                       an earlier request, a transport would send it again on its own)
    //   late ACTION         the page's pause, resume or stop, whose answer is lost and which the service applies
    //                       only at "applied"
    //   applied             the service applies the late action now
    //   refuse              the service refuses the next session action outright (the task was deleted)
    //   failed ACTION       the page's pause, resume or stop, which fails (the service is away)
    //   lose-next ACTION    the service applies the agent's next ACTION ("start", "stop") and its answer is lost
    //   web-other TASK      the web app opens a session for the task for the other member
    //   sign-in-other       the other member signs in, the agent's session left as it was (as after a start-up
    //                       with nobody signed in)
    //   shots N             screenshots every N seconds from the next one on
    //   pause-in-screenshot the next screenshot is taken, and the page's pause lands while it is on its way
    //   unknown ACTION      the page's pause or stop, answered "No active session" without a request
    //   pause-during-upload a tick whose app slice the service takes its time to accept, and the page's pause
    //                       while it waits: the pause is answered before the upload
    //   click-before-upload ACTION
    //                       a tick whose app slice has looked at the session when the page's pause or stop comes;
    //                       the service holds the action's answer a moment, so the slice's upload meets it
    //   click-before-captures ACTION
    //                       a tick that polls and syncs the session it counts, a slice due; the page's pause or stop
    //                       comes while the sync is out, and the service holds the action a moment once it is out,
    //                       while the tick goes on to its captures
    //   click-in-poll ACTION the page's pause, resume or stop comes while the tick's poll is out, and the service
    //                       answers the poll 10 s later
    //   click-in-capture ACTION
    //                       the page's pause or stop lands while the next capture reads the front window, and the
    //                       service holds its answer a moment
    //   web-stop N          the web app stops the open session, its task holding N s more work than the session
    //   webpause, webresume the web app puts the open session on a break, or back to work (nothing when it is so
    //                       already, or none is open)
    //   time-read-fails TASK [S]
    //                       the service answers the next read of the task's time with status S (500 when not given)
    //   time-read-late TASK the service answers the next read of the task's time past the client's time-out
    //   status TEXT         the last status shown is TEXT
    //   captures N          N screenshots and app slices were taken since "mark"
    //   sign-out            the member signs out (the agent closes the session), and another member signs in
    //   sign-in             the first member signs in again
    //   record STATE        the progress file holds "none", a session "counted", one whose stop is "owed"
    //   close               the agent closes the session (quit) while its last tick is still to come
    //   quit                close, then the agent starts again
    //   kill                kill -9, then the agent starts again
    //   outage, back        the service goes away and comes back
    //   abandon             the service closes the open session as abandoned (answers {"data":null} after)
    //   old-record          the progress file as an agent that kept only the counting members wrote it
    //   single-owed-record  the progress file as an agent that kept one owed count ("owed_booking") wrote it
    //   cap                 the service answers the next sync with the task's daily limit reached
    //   mark                what was sent and shown so far is not looked at
    //   input               the member touches the keyboard or the pointer now
    //   typing N            N times: input, then a tick
    //   lock, unlock        the screen locks, unlocks
    //   silent, answering   the idle-time source stops answering, answers again
    //   late-source         the tracker starts on a Wayland session whose compositor isn't up yet
    //   compositor          the compositor comes up: its count answers from the member's last input
    //   stage N             the idle stage the page reads is N
    //   pending STOP        the idle stop waiting for delivery is "task active/idle", or "none"
    // A click step expects the outcome its word names (a plain click goes through, a lost one fails) unless
    // outcomes are not checked; either way the click is kept as last_click().
    void run(const std::string& step);

    // The member's click ("pause", "resume", "stop", "start TASK", "startp PROJECT"); whether the service's
    // answer said it went through.
    bool act(const std::string& action);

    // The session actions the service received: "action task active/idle", "-" for no task.
    std::vector<std::string> posts();
    // The service's open session as "task active/idle status", or "none".
    std::string open_session();
    // The counts the progress record holds owed, as "task active/idle": its own stop's, then the list beside it.
    std::vector<std::string> owed_counts();
    const std::vector<std::string>& statuses() const { return statuses_; }
    std::string stage();
    std::string pending();
    bool paused() const;

    // What the member's click of the last step came to, if it had one: whether it sent its request, went
    // through, and the error shown.
    struct Click {
        bool sent = false;
        bool success = false;
        std::string error;
    };
    const std::optional<Click>& last_click() const { return last_click_; }
    // Whether the step captured anything (a window read, a screenshot, an app slice) while the member's click was
    // on its way: after its turn was taken, before its answer.
    bool captured_while_clicking() const { return captured_while_clicking_; }
    // Off: the click steps take whatever the agent answers, for steps drawn without knowing the state.
    void check_outcomes(bool on) { check_outcomes_ = on; }

    // From now on the ticks' slices and screenshots are made and uploaded as the agent makes them, on its uploads'
    // lane, to the service's events endpoint; each tick ends once the lane has taken out what it was handed.
    void capture_for_real();

    FakeService& fake() { return fake_; }
    const std::string& member() const { return member_; }
    // The tracker's world: its captures can be watched by replacing them.
    agent::TrackerEnv& env() { return env_; }
    // Seconds since the world was made, on its clock.
    double seconds() const;
    // The session the agent counts now, if any.
    std::optional<std::string> counted_session();

private:
    static std::string counters(const nlohmann::json& body);
    agent::IdleSourceProbe late_compositor();
    void tick();
    void drain_uploads();
    void sign_in(const std::string& member);
    void pause_during_upload();
    void click_before_upload(const std::string& action);
    void click_before_captures(const std::string& action);
    void click_in_poll(const std::string& action);
    void restart(bool at_start_up = true);
    void expect(bool outcome, bool wanted, const std::string& step);

    bool member_at_keyboard_;
    bool check_outcomes_ = true;
    bool locked_ = false;
    bool silent_ = false;
    bool compositor_up_ = false;
    bool pause_in_screenshot_ = false;
    std::string click_in_capture_;
    std::future<bool> click_in_capture_answer_;
    std::optional<Click> last_click_;
    std::atomic<bool> clicking_{false};
    std::atomic<bool> captured_while_clicking_{false};
    // The world never goes live; a few threads answer all it asks at once.
    FakeService fake_{FakeService::Options{.workers = 16, .live_front = false}};
    TempDir dir_{memory_temp_parent()};  // the agent saves its progress at every credit
    std::string member_;
    AppStateHandle state_;
    SteppedClock clock_;
    agent::Instant start_ = clock_.now;
    agent::TrackerEnv env_;
    std::shared_ptr<agent::AgentController> controller_;
    agent::TrackerState tracker_;
    std::vector<std::string> statuses_;
    std::vector<std::string> captures_;  // "screenshot ID", "slice ID"
    std::shared_ptr<agent::UploadLane> uploads_;  // the captures' uploads, once they are made for real
    std::shared_ptr<platform::ScreenSource> screen_;
    std::string other_ = fake_.add_member({.email = "bo@orvane.test", .password = "pw"}).id;
};

}  // namespace ov::test
