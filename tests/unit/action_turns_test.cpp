// The member's clicks against the tracker's background work on the one shared client: the offline queue's flush,
// the settings refreshes and the captures' uploads step aside between their requests, so a click waits for at
// most the request in flight, whatever work is queued behind it. The service holds the background request in
// flight until the click is waiting for it; what matters is the order in which the service receives the rest.
// The page's reads take a turn as well, while the tick, which holds the session's owner, never waits for one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "agent/controller.h"
#include "agent/session_commands.h"
#include "agent/session_ops.h"
#include "agent/tracker.h"
#include "client/turns.h"
#include "commands.h"
#include "queue.h"
#include "state.h"
#include "support/api_fixture.h"
#include "support/command_harness.h"
#include "support/controller_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSession = "/api/activity/session";
constexpr const char* kEvents = "/api/activity/events";

// A signed-in agent whose member counts task T, opened in the web app and adopted at the tracker's first tick;
// at the next tick the queue's flush and the settings refreshes are due again.
class Agent {
public:
    Agent() {
        member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
        state_ = test::signed_in_state(fake_, dir_, member_);
        controller_ = test::controller_for(dir_, state_->api_client);
        controller_->account_id = member_;
        controller_->clock = clock_.fn();
        controller_->boot_clock = clock_.boot_fn();
        {
            std::lock_guard lock(state_->controller->mutex);
            state_->controller->controller = controller_;
        }
        fake_.set_task_time_tracking("T", {{"activeSeconds", 100}, {"idleSeconds", 10}, {"idleTimeSeconds", 300}});
        fake_.start_web_session(member_, "T");
        env_.clock = clock_.fn();
        env_.boot_clock = clock_.boot_fn();
        tracker_ = agent::make_tracker_state(clock_.now, clock_.boot());
        agent::tracker_tick(*controller_, tracker_, env_);
        clock_.now += 5s;
        tracker_.next_queue_flush = tracker_.next_classifications_refresh = tracker_.next_scoring_refresh = clock_.now;
        fake_.clear_log();
    }

    // Batches the service never took, waiting in the offline queue for the tick's flush.
    void queue_batches(int count) {
        for (int i = 1; i <= count; ++i)
            ASSERT_TRUE(queue::queue_batch(*controller_, "s-old",
                                           capture::UrlEvent{"https://a.test/", "queued " + std::to_string(i), 15}));
    }

    std::thread tick() {
        return std::thread([this] { agent::tracker_tick(*controller_, tracker_, env_); });
    }

    // The click has taken the session's owner, which every action takes after its turn at the client: from here
    // on it waits for the client only.
    bool click_waits() {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (controller_->session_mutex.try_lock()) {
            controller_->session_mutex.unlock();
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // The requests the service received, oldest first: the background ones as "upload TITLE" or "settings", the
    // session's actions as the service names them.
    std::vector<std::string> received() {
        std::vector<std::string> out;
        for (const auto& r : fake_.requests())
            if (auto name = name_of(r); !name.empty()) out.push_back(name);
        return out;
    }

    // A request as received() names it; empty for one it leaves out.
    static std::string name_of(const test::RecordedRequest& r) {
        if (r.method == "POST" && r.path == kSession) return r.json().value("action", "");
        if (r.method == "POST" && r.path == kEvents) return "upload " + r.json()["events"][0].value("pageTitle", "");
        if (r.method == "GET" && (r.path == "/api/classification/categories" ||
                                  r.path == "/api/compliance/capture-exclusions/effective" ||
                                  r.path == "/api/activity/scoring-settings"))
            return "settings";
        return "";
    }

    test::FakeService fake_;
    test::TempDir dir_;
    std::string member_;
    AppStateHandle state_;
    test::SteppedClock clock_;
    std::shared_ptr<agent::AgentController> controller_;
    agent::TrackerEnv env_;
    agent::TrackerState tracker_;
};

bool is_background(const std::string& request) { return request.rfind("upload ", 0) == 0 || request == "settings"; }

// How many background requests the service received before the member's action reached it.
std::size_t background_before(const std::vector<std::string>& received, const std::string& action) {
    auto at = std::find(received.begin(), received.end(), action);
    if (at == received.end()) ADD_FAILURE() << "the service never received \"" << action << "\"";
    return static_cast<std::size_t>(std::count_if(received.begin(), at, is_background));
}

// The member's click, as the service names its request, and what it takes before: a resume needs a break.
struct Click {
    const char* name;
    std::string action;
    std::function<void(Agent&)> before;
    std::function<bool(Agent&)> run;
};

std::vector<Click> clicks() {
    auto pause = [](Agent& a) { return agent::pause_active_session(*a.state_->controller).success; };
    return {
        {"pause", "idle", nullptr, pause},
        {"resume", "resume", [pause](Agent& a) { ASSERT_TRUE(pause(a)); },
         [](Agent& a) { return agent::resume_active_session(*a.state_->controller).success; }},
        {"stop", "stop", nullptr, [](Agent& a) { return agent::stop_active_session(a.state_, std::nullopt).success; }},
        {"quit", "stop", nullptr,
         [](Agent& a) {
             agent::close_session(a.state_, "quit");
             return a.fake_.open_session(a.member_).is_null();
         }},
    };
}

// The tick's background work, held by the service at its first request.
struct Work {
    const char* name;
    std::function<void(Agent&)> hold;
    std::function<bool(Agent&)> held;
    std::function<void(Agent&)> release;
    std::ptrdiff_t requests;  // the background requests the tick sends in all
};

std::vector<Work> background_works() {
    return {
        {"the flush of four queued batches",
         [](Agent& a) {
             a.queue_batches(4);
             a.fake_.hold_event_uploads();
         },
         [](Agent& a) { return a.fake_.wait_for_held_upload(10s); }, [](Agent& a) { a.fake_.release_event_uploads(); },
         4 + 3},  // the four uploads, then the settings reads
        {"the settings refreshes", [](Agent& a) { a.fake_.hold_settings_reads(); },
         [](Agent& a) { return a.fake_.wait_for_held_settings_read(10s); },
         [](Agent& a) { a.fake_.release_settings_reads(); }, 3},
    };
}

TEST(ActionTurnsTest, AClickDuringTheTicksBackgroundWorkWaitsForTheRequestInFlightOnly) {
    for (const auto& work : background_works()) {
        for (const auto& click : clicks()) {
            SCOPED_TRACE(std::string(work.name) + ", " + click.name);
            Agent agent;
            if (click.before) click.before(agent);
            work.hold(agent);
            std::thread tick = agent.tick();
            EXPECT_TRUE(work.held(agent));
            auto answered = std::async(std::launch::async, [&] { return click.run(agent); });
            EXPECT_TRUE(agent.click_waits());
            work.release(agent);
            // Not a measure of speed: the bound only ends a case whose click never comes.
            EXPECT_EQ(answered.wait_for(30s), std::future_status::ready);
            tick.join();
            EXPECT_TRUE(answered.get());
            auto received = agent.received();
            EXPECT_EQ(background_before(received, click.action), 1u) << testing::PrintToString(received);
            // The work went on after the click and did all of it.
            EXPECT_EQ(std::count_if(received.begin(), received.end(), is_background), work.requests)
                << testing::PrintToString(received);
        }
    }
}

// The page's reads against the same work: a read takes its turn too, so it waits for the request in flight only,
// and the work goes on after it and does all of it.
TEST(ActionTurnsTest, APageReadDuringTheTicksBackgroundWorkWaitsForTheRequestInFlightOnly) {
    struct Read {
        const char* command;
        Json args;
        const char* path;  // its first request
    };
    const Read reads[] = {
        {"get_session", Json::object(), kSession},
        {"list_projects", Json::object(), "/api/projects"},
        {"get_task_time_tracking", {{"taskId", "T"}}, "/api/tasks/T/time-tracking"},
    };
    for (const auto& work : background_works()) {
        for (const auto& read : reads) {
            SCOPED_TRACE(std::string(work.name) + ", " + read.command);
            Agent agent;
            test::CommandHarness page(agent.state_);
            work.hold(agent);
            std::thread tick = agent.tick();
            EXPECT_TRUE(work.held(agent));
            // Not a measure of speed: the bound only ends a case whose read never comes.
            auto answered = std::async(std::launch::async, [&] { return page.call(read.command, read.args, "main", 30s); });
            EXPECT_TRUE(test::wait_until([&] { return client::read_waiting(*agent.state_->api_client); }, 10s));
            work.release(agent);
            auto answer = answered.get();
            tick.join();
            EXPECT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
            std::vector<std::string> received;
            for (const auto& r : agent.fake_.requests())
                received.push_back(r.method == "GET" && r.path == read.path ? "read" : agent.name_of(r));
            EXPECT_EQ(background_before(received, "read"), 1u) << testing::PrintToString(received);
            EXPECT_EQ(std::count_if(received.begin(), received.end(), is_background), work.requests)
                << testing::PrintToString(received);
        }
    }
}

// The tick's poll, with a sync due after it: a click that comes while the poll is out waits for the poll only,
// and the tick leaves its decision and its sync to a later tick, after the click, since the click makes the
// answer old.
TEST(ActionTurnsTest, AClickDuringTheTicksPollWaitsForThePollOnly) {
    for (const auto& click : clicks()) {
        SCOPED_TRACE(click.name);
        Agent agent;
        if (click.before) click.before(agent);
        agent.fake_.clear_log();
        agent.tracker_.poll_counter = UINT32_MAX;
        agent.tracker_.next_sync = agent.clock_.now;
        // The service takes its time over the poll; a click's own read of the session comes after it.
        test::Answer slow = test::Answer::json(200, {{"data", agent.fake_.open_session(agent.member_)}});
        slow.delay = 1500ms;
        agent.fake_.script_once("GET", kSession, slow);
        std::thread tick = agent.tick();
        auto until = std::chrono::steady_clock::now() + 10s;
        while (agent.fake_.count("GET", kSession) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(agent.fake_.count("GET", kSession), 1u);
        auto answered = std::async(std::launch::async, [&] { return click.run(agent); });
        EXPECT_TRUE(agent.click_waits());
        // Not a measure of speed: the bound only ends a case whose click never comes.
        EXPECT_EQ(answered.wait_for(30s), std::future_status::ready);
        tick.join();
        EXPECT_TRUE(answered.get());
        auto received = agent.received();
        auto at = std::find(received.begin(), received.end(), click.action);
        EXPECT_EQ(std::count(received.begin(), at, std::string("sync")), 0) << testing::PrintToString(received);
    }
}

// The page's reads never stop the tick's poll, and the tick, which holds the session's owner, never waits for one:
// a read waiting all along holds back only the sync due after the poll, and that only to the next tick.
TEST(ActionTurnsTest, TheTickPollsWhileThePageReadsAndSyncsByTheNextTick) {
    struct Case {
        const char* name;
        bool on_break;
        bool reading;
        std::vector<std::string> first, second;  // the session's requests of two ticks in a row
    };
    const Case cases[] = {
        {"at work, nobody reads", false, false, {"poll", "sync"}, {}},
        {"at work, a page read waits all along", false, true, {"poll"}, {"poll", "sync"}},
        {"on a break, a page read waits all along", true, true, {"poll"}, {"poll", "sync"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Agent agent;
        if (c.on_break) ASSERT_TRUE(agent::pause_active_session(*agent.state_->controller).success);
        agent.fake_.clear_log();
        auto later = agent.clock_.now + 1h;
        agent.tracker_.next_queue_flush = agent.tracker_.next_classifications_refresh =
            agent.tracker_.next_scoring_refresh = later;
        agent.tracker_.poll_counter = UINT32_MAX;
        agent.tracker_.next_sync = agent.clock_.now;
        std::optional<client::ReadTurn> read;
        if (c.reading) read.emplace(*agent.state_->api_client);
        auto session_requests = [&] {
            std::vector<std::string> out;
            for (const auto& r : agent.fake_.requests()) {
                if (r.path != kSession) continue;
                out.push_back(r.method == "GET" ? "poll" : r.json().value("action", ""));
            }
            agent.fake_.clear_log();
            return out;
        };
        for (const auto* expected : {&c.first, &c.second}) {
            auto tick = std::async(std::launch::async, [&] { agent::tracker_tick(*agent.controller_, agent.tracker_, agent.env_); });
            // Not a measure of speed: the bound only ends a case whose tick waits for the read.
            bool ended = tick.wait_for(30s) == std::future_status::ready;
            EXPECT_TRUE(ended) << "the tick waits for the page's read";
            if (!ended) read.reset();
            tick.get();
            EXPECT_EQ(session_requests(), *expected);
            agent.clock_.now += 5s;
        }
    }
}

// A capture's upload that comes due while a start is under way, between its requests with the client's lock
// free, goes out after the start's, not in its gap: the start is held at the session's owner after its first
// request, the notice's read.
TEST(ActionTurnsTest, ACaptureUploadThatComesDueDuringAStartGoesAfterIt) {
    Agent agent;
    auto& api = *agent.state_->api_client;
    std::unique_lock owner(agent.controller_->session_mutex);
    auto started = std::async(std::launch::async, [&] {
        CommandContext context{"start_task_session", agent.state_, "main", {{"taskId", "T"}}, {}, nullptr, nullptr};
        return agent::start_task_session_command(context).value.value("success", false);
    });
    auto until = std::chrono::steady_clock::now() + 10s;
    auto in_gap = [&] {
        if (agent.fake_.count("GET", "/api/compliance/notice") == 0 || !api.mutex.try_lock()) return false;
        api.mutex.unlock();
        return true;
    };
    while (!in_gap() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(in_gap());

    agent.fake_.hold_event_uploads();
    std::thread capture([&] {
        queue::deliver_event(*agent.controller_, "s-now", capture::UrlEvent{"https://b.test/", "slice", 15});
    });
    // Not a measure of speed: an upload that gives way never comes while the start is held.
    EXPECT_FALSE(agent.fake_.wait_for_held_upload(1s)) << "the capture's upload went out in the start's gap";
    agent.fake_.release_event_uploads();
    owner.unlock();
    EXPECT_EQ(started.wait_for(30s), std::future_status::ready);
    capture.join();
    EXPECT_TRUE(started.get());
    // The counted session's last totals go to it before the start replaces it.
    EXPECT_EQ(agent.received(), (std::vector<std::string>{"sync", "start", "upload slice"}));
}

// A capture the tick made just before the member's pause or stop waits for the action, then looks again: the
// action overtook it, so it is neither uploaded nor queued. The action is held at the session's owner, as behind
// the tick's own decisions, while the capture comes to its upload.
TEST(ActionTurnsTest, ACaptureThatAPauseOrStopOvertakesIsDropped) {
    for (const auto& click : clicks()) {
        if (click.before) continue;
        SCOPED_TRACE(click.name);
        Agent agent;
        std::string session = agent.tracker_.session_id;
        ASSERT_FALSE(session.empty());
        std::unique_lock owner(agent.controller_->session_mutex);
        auto answered = std::async(std::launch::async, [&] { return click.run(agent); });
        auto until = std::chrono::steady_clock::now() + 10s;
        while (!client::action_waiting(*agent.state_->api_client) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        auto delivered = std::async(std::launch::async, [&] {
            return queue::deliver_event(*agent.controller_, session, capture::UrlEvent{"https://b.test/", "slice", 15},
                                        [&] { return agent::capture_wanted(*agent.controller_, session); });
        });
        // Not a measure of speed: a capture that gives way never goes while the action is held.
        EXPECT_EQ(delivered.wait_for(300ms), std::future_status::timeout) << "the capture did not wait for the click";
        owner.unlock();
        EXPECT_EQ(answered.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(answered.get());
        EXPECT_EQ(delivered.get(), queue::Delivery::Dropped);
        EXPECT_EQ(agent.received(), (std::vector<std::string>{click.action}));
        EXPECT_EQ(agent.controller_->queued_batches.load(), 0u);
    }
}

// Background work waits while any action is waiting or running, and only while one is: an action that never
// ends holds it back for the limit, not for ever.
TEST(ActionTurnsTest, BackgroundWorkWaitsForEveryActionButNotForEver) {
    auto api = test::api_client_for("http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1");
    auto gives_way = [&](std::chrono::milliseconds limit) {
        return std::async(std::launch::async, [&api, limit] { client::give_way(*api, limit); });
    };
    EXPECT_FALSE(client::action_waiting(*api));
    EXPECT_EQ(gives_way(10min).wait_for(10s), std::future_status::ready) << "no action waits";

    std::optional<client::ActionTurn> pause(std::in_place, *api), stop(std::in_place, *api);
    EXPECT_TRUE(client::action_waiting(*api));
    auto waiting = gives_way(10min);
    pause.reset();
    EXPECT_TRUE(client::action_waiting(*api));
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "the stop still waits";
    stop.reset();
    EXPECT_FALSE(client::action_waiting(*api));
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);

    client::ActionTurn stuck(*api);
    test::LogCapture log;
    EXPECT_EQ(gives_way(50ms).wait_for(10s), std::future_status::ready) << "an action that never ends";
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::client::turns]")) << log.text();
}

// Background work waits for the page's reads that came before it, and not for those that come while it waits:
// the page reads every few seconds, and against a slow service there would always be another.
TEST(ActionTurnsTest, BackgroundWorkWaitsForTheReadsThatCameBeforeIt) {
    auto api = test::api_client_for("http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1");
    std::optional<client::ReadTurn> first(std::in_place, *api);
    EXPECT_TRUE(client::read_waiting(*api));
    EXPECT_FALSE(client::action_waiting(*api)) << "a read makes no answer old";
    auto waiting = std::async(std::launch::async, [&api] { client::give_way(*api, 10min); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "the read before it";
    client::ReadTurn second(*api);
    first.reset();
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready) << "a read that came after it";
    EXPECT_TRUE(client::read_waiting(*api));
}

}  // namespace
}  // namespace ov
