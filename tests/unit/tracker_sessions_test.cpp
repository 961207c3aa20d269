// The tracker and the member's session actions together on a clock that moves only when told: sessions started
// in the web app or from the page, breaks, outages, kills and quits, abandoned sessions. What matters is what
// the service receives: every action and sync carries the counters of the session it lands on.
#include <gtest/gtest.h>

#include <sstream>

#include "agent/controller.h"
#include "agent/session_commands.h"
#include "agent/session_ops.h"
#include "agent/tracker.h"
#include "commands.h"
#include "state.h"
#include "support/controller_fixture.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSession = "/api/activity/session";

// One agent against the fake service, restartable: a kill drops the controller and the tracker's state and
// keeps the data files, as a kill -9 does.
class World {
public:
    World() {
        member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
        AgentConfig config;
        config.api_url = config.auth_url = config.identity_url = fake_.url();
        config.classifications_file = dir_.file("classifications.json");
        config.queue_file = dir_.file("pending-events.jsonl");
        config.progress_file = dir_.file("tracker-progress.json");
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        state_ = make_app_state(config, http, nullptr, 0);
        state_->activity_meter->feed = nullptr;
        state_->api_client->id_token =
            fake_.mint_id_token(member_, static_cast<std::int64_t>(unix_millis_now() / 1000) + 86400);
        state_->status_listeners->append([this](std::string text) { statuses_.push_back(std::move(text)); });
        fake_.set_task_time_tracking("T", {{"activeSeconds", 100}, {"idleSeconds", 10}, {"idleTimeSeconds", 300}});
        fake_.set_task_time_tracking("U", {{"activeSeconds", 700}, {"idleSeconds", 70}, {"idleTimeSeconds", 300}});
        env_.clock = clock_.fn();
        env_.sleep = [](agent::AgentController&) {};
        env_.random = [] { return std::uint64_t{0}; };
        restart();
    }

    // Steps, one word and its argument each:
    //   tick, ticks N       one tick (or N), 5 s after each
    //   wait S              S seconds pass without a tick
    //   web TASK            the web app opens a session for the task
    //   start TASK          the page starts the task
    //   pause, resume, stop the page's actions
    //   close               the agent closes the session (quit) while its last tick is still to come
    //   quit                close, then the agent starts again
    //   kill                kill -9, then the agent starts again
    //   outage, back        the service goes away and comes back
    //   abandon             the service closes the open session as abandoned (answers {"data":null} after)
    //   mark                what was sent and shown so far is not looked at
    void run(const std::string& step) {
        std::istringstream words(step);
        std::string verb, arg;
        words >> verb >> arg;
        if (verb == "tick") {
            tick();
        } else if (verb == "ticks") {
            for (int i = std::stoi(arg); i > 0; --i) tick();
        } else if (verb == "wait") {
            clock_.now += std::chrono::duration_cast<agent::Instant::duration>(std::chrono::duration<double>(std::stod(arg)));
        } else if (verb == "web") {
            fake_.start_web_session(member_, arg);
        } else if (verb == "start") {
            CommandContext context{"start_task_session", state_, "main", {{"taskId", arg}}, {}, nullptr, nullptr};
            EXPECT_EQ(agent::start_task_session_command(context).value.value("success", false), true) << step;
        } else if (verb == "pause") {
            EXPECT_TRUE(agent::pause_active_session(*state_->controller).success) << step;
        } else if (verb == "resume") {
            EXPECT_TRUE(agent::resume_active_session(*state_->controller).success) << step;
        } else if (verb == "stop") {
            EXPECT_TRUE(agent::stop_active_session(state_, std::nullopt).success) << step;
        } else if (verb == "close") {
            agent::close_session(state_, "quit");
        } else if (verb == "quit") {
            agent::close_session(state_, "quit");
            restart();
        } else if (verb == "kill") {
            restart();
        } else if (verb == "outage" || verb == "back") {
            fake_.set_outage(verb == "outage");
        } else if (verb == "abandon") {
            fake_.abandon_session(member_);
        } else if (verb == "mark") {
            fake_.clear_log();
            statuses_.clear();
        } else {
            ADD_FAILURE() << "unknown step " << step;
        }
    }

    // The session actions the service received: "action task active/idle", "-" for no task.
    std::vector<std::string> posts() {
        std::vector<std::string> out;
        for (const auto& r : fake_.requests("POST", kSession)) out.push_back(r.json().value("action", "") + " " + counters(r.json()));
        return out;
    }

    // The service's open session as "task active/idle status", or "none".
    std::string open_session() {
        json open = fake_.open_session(member_);
        return open.is_null() ? "none" : counters(open) + " " + open.value("status", "");
    }

    const std::vector<std::string>& statuses() const { return statuses_; }
    bool paused() const { return controller_->paused.load(); }

private:
    static std::string counters(const json& body) {
        std::string task = body.contains("taskId") && body["taskId"].is_string() ? body["taskId"].get<std::string>() : "-";
        return task + " " + std::to_string(body.value("activeSeconds", 0)) + "/" + std::to_string(body.value("idleSeconds", 0));
    }

    void tick() {
        agent::tracker_tick(*controller_, tracker_, env_);
        clock_.now += 5s;
    }

    void restart() {
        controller_ = test::controller_for(dir_, state_->api_client);
        controller_->status_callback = status_sink(state_);
        {
            std::lock_guard lock(state_->controller->mutex);
            state_->controller->controller = controller_;
        }
        tracker_ = agent::make_tracker_state(clock_.now);
    }

    test::FakeService fake_;
    test::TempDir dir_;
    std::string member_;
    AppStateHandle state_;
    test::SteppedClock clock_;
    agent::TrackerEnv env_;
    std::shared_ptr<agent::AgentController> controller_;
    agent::TrackerState tracker_;
    std::vector<std::string> statuses_;
};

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
        {"the web app opens another task and the member pauses at once: the break is the new session's",
         {"web T", "ticks 6", "web U", "mark", "pause", "ticks 12", "resume", "tick"},
         {"idle U 700/70", "sync U 700/75", "sync U 700/95", "sync U 700/115", "resume U 700/130", "sync U 705/130"},
         "U 705/130 active",
         std::nullopt},
        {"a start from the page, then a stop a second later",
         {"web T", "ticks 6", "mark", "start U", "wait 1", "stop", "ticks 3"},
         {"start U 700/70", "stop U 700/70"},
         "none",
         std::nullopt},
        {"a start from the page, then a pause at once",
         {"web T", "ticks 6", "mark", "start U", "pause", "ticks 4"},
         {"start U 700/70", "idle U 700/70", "sync U 700/75"},
         "U 700/75 idle",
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
         std::vector<std::string>{"Task session active"}},
        {"killed during an outage in which the service abandoned the session: it is re-opened with the count",
         {"web T", "ticks 6", "outage", "abandon", "kill", "mark", "ticks 12", "back", "tick"},
         {"start T 180/10"},
         "T 180/10 active",
         std::vector<std::string>{"Task session active", "Task session active"}},
        {"quit, then started while the service is away: the closed session stays closed",
         {"web T", "ticks 6", "mark", "quit", "outage", "ticks 6", "back", "ticks 3"},
         {"stop T 125/10"},
         "none",
         std::vector<std::string>{}},
        {"stopped by the member and killed before the tracker saw it, then started while the service is away",
         {"web T", "ticks 6", "stop", "kill", "mark", "outage", "ticks 6", "back", "ticks 3"},
         {},
         "none",
         std::vector<std::string>{}},
        {"killed during a break: the break goes on and the resume sends the real totals",
         {"web T", "ticks 6", "pause", "ticks 4", "kill", "mark", "tick", "ticks 4", "resume"},
         {"sync T 125/35", "resume T 125/50"},
         "T 125/50 active",
         std::vector<std::string>{"Timer paused — on a break", "Task session active"}},
        {"abandoned by the service, which then answers a null session: re-opened with the count",
         {"web T", "ticks 6", "mark", "abandon", "tick"},
         {"start T 125/10"},
         "T 125/10 active",
         std::vector<std::string>{"Task session active"}},
        {"a tick that lands after the agent closed the session does not re-open it",
         {"web T", "ticks 6", "mark", "close", "tick"},
         {"stop T 125/10"},
         "none",
         std::nullopt},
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

}  // namespace
}  // namespace ov
