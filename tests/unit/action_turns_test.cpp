// The lanes to the service: the member's clicks, the page's reads, the tracker's requests and the uploads each reach
// the service on their own, so a click goes out while a background request or a page read is still in flight, and a
// read while an action is. The member's actions go one at a time in click order, the page's reads a few at a time,
// and a token refresh serves every lane that needs one at that moment.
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

    // A tick that polls the service, and nothing else.
    void poll() {
        tracker_.poll_counter = UINT32_MAX;
        auto later = clock_.now + 1h;
        tracker_.next_queue_flush = tracker_.next_classifications_refresh = tracker_.next_scoring_refresh = later;
        agent::tracker_tick(*controller_, tracker_, env_);
        clock_.now += 5s;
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

// A click while the tick's background work has a request in flight (held by the service) reaches the service at
// once and is answered before that request is; the work then goes on and does all of it.
TEST(ActionTurnsTest, AClickDuringTheTicksBackgroundWorkGoesOutWhileItsRequestIsInFlight) {
    for (const auto& work : background_works()) {
        for (const auto& click : clicks()) {
            SCOPED_TRACE(std::string(work.name) + ", " + click.name);
            Agent agent;
            if (click.before) click.before(agent);
            work.hold(agent);
            std::thread tick = agent.tick();
            EXPECT_TRUE(work.held(agent));
            auto answered = std::async(std::launch::async, [&] { return click.run(agent); });
            // Not a measure of speed: a click behind the held request never comes until the release.
            bool done = answered.wait_for(20s) == std::future_status::ready;
            EXPECT_TRUE(done) << "the click waited for the background request";
            work.release(agent);
            tick.join();
            EXPECT_TRUE(answered.get());
            auto received = agent.received();
            EXPECT_EQ(background_before(received, click.action), 1u) << testing::PrintToString(received);
            EXPECT_EQ(std::count_if(received.begin(), received.end(), is_background), work.requests)
                << testing::PrintToString(received);
        }
    }
}

// The page's reads against the same work: each is answered while the background request is still held.
TEST(ActionTurnsTest, APageReadDuringTheTicksBackgroundWorkIsAnsweredWhileItsRequestIsInFlight) {
    struct Read {
        const char* command;
        Json args;
    };
    const Read reads[] = {
        {"get_session", Json::object()},
        {"list_projects", Json::object()},
        {"get_task_time_tracking", {{"taskId", "T"}}},
    };
    for (const auto& work : background_works()) {
        for (const auto& read : reads) {
            SCOPED_TRACE(std::string(work.name) + ", " + read.command);
            Agent agent;
            test::CommandHarness page(agent.state_);
            work.hold(agent);
            std::thread tick = agent.tick();
            EXPECT_TRUE(work.held(agent));
            auto answered = std::async(std::launch::async, [&] { return page.call(read.command, read.args, "main", 30s); });
            // Not a measure of speed: a read behind the held request never comes until the release.
            bool done = answered.wait_for(20s) == std::future_status::ready;
            EXPECT_TRUE(done) << "the read waited for the background request";
            work.release(agent);
            auto answer = answered.get();
            tick.join();
            EXPECT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
            auto received = agent.received();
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

// The page's reads never hold the tick back: it polls and syncs while a read runs all along.
TEST(ActionTurnsTest, TheTickPollsAndSyncsWhileThePageReads) {
    struct Case {
        const char* name;
        bool on_break;
        bool reading;
        std::vector<std::string> first, second;  // the session's requests of two ticks in a row
    };
    const Case cases[] = {
        {"at work, nobody reads", false, false, {"poll", "sync"}, {}},
        {"at work, a page read runs all along", false, true, {"poll", "sync"}, {}},
        {"on a break, a page read runs all along", true, true, {"poll", "sync"}, {}},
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

// A capture waits while any action is waiting or running, and only while one is: an action that never ends holds it
// back for the limit, not for ever.
TEST(ActionTurnsTest, CapturesWaitForEveryActionButNotForEver) {
    auto api = test::api_client_for("http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1");
    auto gives_way = [&](std::chrono::milliseconds limit) {
        return std::async(std::launch::async, [&api, limit] { client::give_way_to_actions(*api, limit); });
    };
    EXPECT_FALSE(client::action_waiting(*api));
    EXPECT_EQ(gives_way(10min).wait_for(10s), std::future_status::ready) << "no action waits";

    std::optional<client::ActionTurn> pause(std::in_place, *api);
    auto stop = std::async(std::launch::async, [&api] { client::ActionTurn turn(*api); });
    EXPECT_TRUE(client::action_waiting(*api));
    auto waiting = gives_way(10min);
    pause.reset();
    EXPECT_EQ(stop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(client::action_waiting(*api));

    client::ActionTurn stuck(*api);
    test::LogCapture log;
    EXPECT_EQ(gives_way(50ms).wait_for(10s), std::future_status::ready) << "an action that never ends";
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::client::turns]")) << log.text();
}

// The member's actions go one at a time in click order; one whose page gave up while the earlier ones still ran
// leaves the line without sending, and the next goes on.
TEST(ActionTurnsTest, ActionsGoInClickOrderAndOneThePageGaveUpOnIsNeverSent) {
    auto api = test::api_client_for("http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1");
    std::mutex mutex;
    std::vector<int> order;
    std::optional<client::ActionTurn> first(std::in_place, *api);
    auto run = [&](int n, client::TurnClock::time_point send_by) {
        return std::async(std::launch::async, [&, n, send_by] {
            client::ActionTurn turn(*api, send_by);
            if (!turn.in_time()) return false;
            std::lock_guard lock(mutex);
            order.push_back(n);
            return true;
        });
    };
    auto forever = client::TurnClock::time_point::max();
    auto second = run(2, forever);
    auto tickets = [&] {
        std::lock_guard lock(api->turns.mutex);
        return api->turns.action_tickets.size();
    };
    while (tickets() < 2) std::this_thread::yield();
    auto given_up = run(3, client::TurnClock::now() + 50ms);
    while (tickets() < 3) std::this_thread::yield();
    auto fourth = run(4, forever);
    EXPECT_FALSE(given_up.get()) << "the page gave up while the first action ran";
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout) << "the first action still runs";
    first.reset();
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(fourth.get());
    EXPECT_EQ(order, (std::vector<int>{2, 4}));
    EXPECT_FALSE(client::action_waiting(*api));
}

// The page's reads run a few at a time, the rest in the order they came.
TEST(ActionTurnsTest, PageReadsRunAFewAtATimeInTheOrderTheyCame) {
    auto api = test::api_client_for("http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1");
    std::vector<std::optional<client::ReadTurn>> running(client::kReadLaneWidth);
    for (auto& read : running) read.emplace(*api);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::future<void>> waiting;
    for (int n = 0; n < 3; ++n) {
        waiting.push_back(std::async(std::launch::async, [&, n] {
            client::ReadTurn turn(*api);
            std::lock_guard lock(mutex);
            order.push_back(n);
        }));
        auto waiting_reads = [&] {
            std::lock_guard lock(api->turns.mutex);
            return api->turns.read_tickets.size();
        };
        while (waiting_reads() < static_cast<std::size_t>(n + 1)) std::this_thread::yield();
    }
    EXPECT_EQ(waiting[0].wait_for(100ms), std::future_status::timeout) << "the lane is full";
    running[0].reset();
    for (auto& read : waiting) read.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// Slow answers on one lane hold up no other: a click while page reads wait for slow answers, and a page read while
// the member's action waits for one, each reach the service and are answered at once.
TEST(ActionTurnsTest, ASlowAnswerHoldsUpNoOtherLane) {
    auto slow_read = [](Agent& a) {
        auto slow = test::Answer::json(200, {{"data", Json::array()}});
        slow.delay = 10s;
        a.fake_.script("GET", "/api/projects", slow);
    };
    struct Case {
        const char* name;
        int page_reads;  // of the slow read, under way when the click comes
    };
    for (const Case& c : {Case{"one slow page read", 1}, Case{"ten page reads wait", 10}}) {
        for (const auto& click : clicks()) {
            SCOPED_TRACE(std::string(c.name) + ", " + click.name);
            Agent agent;
            if (click.before) click.before(agent);
            slow_read(agent);
            // A harness each: one harness's calls are made from one thread.
            std::vector<std::unique_ptr<test::CommandHarness>> pages;
            std::vector<std::future<std::optional<Outcome>>> reads;
            for (int i = 0; i < c.page_reads; ++i) {
                auto& page = *pages.emplace_back(std::make_unique<test::CommandHarness>(agent.state_));
                reads.push_back(std::async(std::launch::async, [&page] {
                    return page.call("list_projects", Json::object(), "main", 60s);
                }));
            }
            auto until = std::chrono::steady_clock::now() + 10s;
            while (agent.fake_.count("GET", "/api/projects") == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            auto answered = std::async(std::launch::async, [&] { return click.run(agent); });
            // Not a measure of speed: behind the slow reads the click would come 10 s on at the earliest.
            EXPECT_EQ(answered.wait_for(8s), std::future_status::ready) << "the click waited for the page's reads";
            EXPECT_TRUE(answered.get());
            EXPECT_EQ(reads.front().wait_for(0s), std::future_status::timeout) << "the read came first";
            for (auto& read : reads) read.get();
        }
    }

    // The other way round: the member's pause held by the service, a page read meanwhile.
    Agent agent;
    test::CommandHarness page(agent.state_);
    agent.fake_.hold_session_action("idle", 20s);
    auto paused = std::async(std::launch::async, [&] { return agent::pause_active_session(*agent.state_->controller).success; });
    ASSERT_TRUE(agent.fake_.wait_for_held_session_action(10s));
    auto read = page.call("get_task_time_tracking", {{"taskId", "T"}}, "main", 30s);
    EXPECT_TRUE(read && read->ok);
    EXPECT_EQ(paused.wait_for(0s), std::future_status::timeout) << "the read waited for the pause";
    agent.fake_.release_session_action();
    EXPECT_TRUE(paused.get());
}

// An expired token needed by three lanes at once is refreshed once: the others wait for that refresh and send with
// its token.
TEST(ActionTurnsTest, ATokenRefreshNeededByThreeLanesAtOnceIsMadeOnce) {
    test::FakeService fake;
    auto api = test::api_client_for(fake);
    std::string fresh = test::token_expiring_in(3600s);
    auto refreshed = test::Answer::json(200, {{"id_token", fresh}, {"refresh_token", "rt-2"}});
    refreshed.delay = 500ms;
    fake.script("POST", "/v1/token", refreshed);
    api->id_token = test::token_expiring_in(60s);
    api->refresh_token = "rt";
    std::vector<std::future<client::ApiResult>> lanes;
    for (const char* path : {"/api/activity/session", "/api/projects", "/api/activity/scoring-settings"})
        lanes.push_back(std::async(std::launch::async, [&api, path] { return client::authed_request(*api, "GET", path); }));
    for (auto& lane : lanes) EXPECT_TRUE(std::holds_alternative<client::HttpResponse>(lane.get()));
    EXPECT_EQ(fake.requests("POST", "/v1/token").size(), 1u);
    for (const auto& r : fake.requests()) {
        if (r.path.rfind("/api/activity/", 0) == 0 || r.path == "/api/projects") {
            EXPECT_EQ(r.header("Authorization"), "Bearer " + fresh) << r.path;
        }
    }
}

// Against a service whose answers come late, a member's action waits only a moment for its look at the session (and
// a start for the notice and the task's time) and goes on the service's last answers: the action reaches the
// service at once. An action's own answer stands too; an answer read before a write whose answer was lost does
// not: the action waits for the fresh one.
TEST(ActionTurnsTest, AnActionAgainstASlowServiceGoesOnTheLastAnswersThatStillStand) {
    constexpr auto kLate = 6s;
    // Not a measure of speed: an action that waits for a fresh answer reaches the service kLate on at the earliest.
    constexpr auto kAtOnce = 4s;
    struct Case {
        const char* name;
        std::string action;
        std::function<void(Agent&)> before;  // with the service still prompt
        std::function<bool(Agent&)> run;
        bool at_once;
    };
    auto pause = [](Agent& a) { return agent::pause_active_session(*a.state_->controller).success; };
    auto start_u = [](Agent& a) {
        CommandContext context{"start_task_session", a.state_, "main", {{"taskId", "U"}}, {}, nullptr, nullptr};
        return agent::start_task_session_command(context).value.value("success", false);
    };
    // What the page has read lately: the notice and the task's time.
    auto page_reads = [](Agent& a) {
        test::CommandHarness page(a.state_);
        ASSERT_TRUE(page.call("get_monitoring_notice"));
        ASSERT_TRUE(page.call("get_task_time_tracking", {{"taskId", "U"}}));
    };
    // The member stopped the web app's session: a start has no counted session to sync first.
    auto stopped = [](Agent& a) {
        ASSERT_TRUE(agent::stop_active_session(a.state_, std::nullopt).success);
        a.poll();
    };
    const Case cases[] = {
        {"a pause after the tick's poll", "idle", [](Agent& a) { a.poll(); }, pause, true},
        {"a start after the page's reads", "start",
         [&](Agent& a) {
             stopped(a);
             page_reads(a);
         },
         start_u, true},
        {"a start without the page's reads", "start", stopped, start_u, false},
        {"a pause after a start of the agent's own, whose answer stands", "idle",
         [&](Agent& a) {
             stopped(a);
             page_reads(a);
             ASSERT_TRUE(start_u(a));
         },
         pause, true},
        {"a pause after a start whose answer was lost", "idle",
         [&](Agent& a) {
             stopped(a);
             page_reads(a);
             a.fake_.lose_session_answer("start", 504);
             EXPECT_FALSE(start_u(a));
         },
         // The pause finds the session the lost start opened, on a fresh read.
         [](Agent& a) {
             agent::pause_active_session(*a.state_->controller);
             return true;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Agent agent;
        agent.fake_.set_task_time_tracking("U", {{"activeSeconds", 40}, {"idleSeconds", 0}, {"idleTimeSeconds", 300}});
        agent.controller_->action_read_wait = 200ms;
        c.before(agent);
        agent.fake_.set_answer_delay(kLate);
        auto clicked = std::chrono::system_clock::now();
        EXPECT_TRUE(c.run(agent));
        std::optional<test::RecordedRequest> arrived;
        for (const auto& r : agent.fake_.requests("POST", kSession))
            if (r.time >= clicked && r.json().value("action", "") == c.action) arrived = r;
        ASSERT_TRUE(arrived);
        EXPECT_EQ(arrived->time - clicked < kAtOnce, c.at_once);
        // A start goes out with the task's time as the service last gave it.
        if (c.action == "start") EXPECT_EQ(arrived->json().value("activeSeconds", 0), 40);
        agent.fake_.set_answer_delay(0ms);
    }
}

}  // namespace
}  // namespace ov
