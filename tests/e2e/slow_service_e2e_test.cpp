// The real program's window against a slow service, signed in from the keychain (runs under with-keyring.sh),
// with a session the web app opened: while the offline queue goes out one slow upload after another, the window
// answers at once and a click reaches the service while the upload is still in flight; a stop the service answers
// late, during such a flush, leaves the page's lists answered and never brings the reconnect screen; against a
// service whose every answer comes 12 s late, Pause, Resume and Stop each reach it at once; and a page loaded while
// every answer comes 13 s late gets its lists and never takes the service for out of reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <tuple>

#include "queue.h"
#include "support/fake_service.h"
#include "support/keychain_sign_in.h"
#include "support/process.h"
#include "support/session_actions.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kMember = "member-demo";
constexpr const char* kEvents = "/api/activity/events";
constexpr const char* kQueuedSession = "session-old";

// Not a measure of speed: a command the window answers itself takes milliseconds, and one that waits for the
// request in flight takes what that request takes, 15 s (the client's limit) or more in these cases. The bound
// sits halfway, so a slow machine never crosses it and a window that waits always does.
constexpr auto kAtOnce = 7500ms;

// What the page waits for a command before it counts it failed, and for its retry of a failed list: the lists
// fail twice, and the page takes the service for out of reach, only that long after they were asked.
constexpr auto kPageTimeout = 25s;
constexpr auto kListRetry = 3s;

class SlowServiceE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::demo_member_at_work(fake_));
        env_ = test::keychain_agent_environment(home_.path(), display_.name(), fake_.url());
        env_["OV_UPDATE_URL"] = fake_.url();  // the update check too talks only to 127.0.0.1
    }

    void TearDown() override {
        fake_.release_event_uploads();
        agent_.reset();
        for (pid_t pid : test::processes_running(ORVANE_AGENT_BIN, "HOME=" + home_.path())) ::kill(pid, SIGKILL);
    }

    // Started, the notice accepted, and the page showing the web app's session with the lists loaded.
    void start() {
        agent_ = std::make_unique<test::WebDriverSession>(ORVANE_AGENT_BIN, env_, home_.file("driver.txt"));
        ASSERT_TRUE(agent_->ok()) << test::read_file(home_.file("driver.txt"));
        ASSERT_EQ(agent_->invoke({{"cmd", "acknowledge_monitoring_notice"}, {"args", {{"noticeVersion", "2024-06"}}}})["value"],
                  true);
        ASSERT_TRUE(test::wait_until(
            [&] { return agent_->shows(".session-pause") && agent_->shows(".task-row[data-task-id=task-demo-1]"); }, 60s))
            << agent_->text_of("body") << log();
    }

    // Batches an earlier run could not send, left for the next flush of the queue, which comes within 30 s.
    void queue_batches(int count) {
        std::string lines;
        for (int i = 1; i <= count; ++i)
            lines += queue::batch_line({kQueuedSession,
                                        {capture::UrlEvent{"https://a.test/", "queued " + std::to_string(i), 15}},
                                        kMember,
                                        0}) +
                     "\n";
        std::string queue_file = home_.path() + "/.orvane/pending-events.jsonl";
        test::write_file(queue_file + ".new", lines);
        ASSERT_EQ(::chmod((queue_file + ".new").c_str(), 0600), 0);
        ASSERT_EQ(std::rename((queue_file + ".new").c_str(), queue_file.c_str()), 0);
    }

    // The arrival of each queued batch's upload, in order.
    std::vector<std::chrono::system_clock::time_point> queued_uploads() {
        std::vector<std::chrono::system_clock::time_point> out;
        for (const auto& upload : fake_.requests("POST", kEvents))
            if (upload.json().value("sessionId", "") == kQueuedSession) out.push_back(upload.time);
        return out;
    }

    // How long the window took to answer its own command, the profile, which it must answer signed in.
    Clock::duration profile_answer_time() {
        auto asked = Clock::now();
        json profile = agent_->invoke({{"cmd", "get_profile"}});
        auto took = Clock::now() - asked;
        EXPECT_EQ(profile["value"].value("signedIn", false), true) << profile;
        return took;
    }

    std::string log() { return test::read_file(home_.path() + "/.orvane/agent.log"); }

    test::SessionActions actions_;
    test::FakeService fake_{actions_.options()};
    test::XvfbDisplay display_;
    test::TempDir home_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<test::WebDriverSession> agent_;
};

// The queue an outage left goes out one upload at a time, and the service holds an upload: the window still
// answers at once, and a Pause clicked meanwhile reaches the service while that upload is in flight, before the
// rest of the queue.
TEST_F(SlowServiceE2eTest, AClickDuringASlowFlushGoesOutWhileTheUploadIsInFlight) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The queued batches only: the captures of the web app's session go out as they come.
    fake_.hold_event_uploads(kQueuedSession);
    ASSERT_NO_FATAL_FAILURE(queue_batches(9));
    ASSERT_TRUE(test::wait_until([&] { return queued_uploads().size() == 1; }, 45s)) << log();

    // The service holds the upload for 30 s at most.
    ASSERT_LT(profile_answer_time(), kAtOnce) << "the window waits for the upload in flight";
    ASSERT_TRUE(agent_->click(".session-pause"));
    // The page sent the pause: it waits for its answer, or already has it (the pause is not held).
    ASSERT_TRUE(test::wait_until(
        [&] { return agent_->shows(".session-pause:disabled") || agent_->shows(".session-resume"); }, 10s))
        << agent_->text_of("body");
    EXPECT_EQ(queued_uploads().size(), 1u) << "the held upload is the only one out";
    EXPECT_TRUE(test::wait_until([&] { return actions_.first("idle").has_value(); }, 15s))
        << "the pause waited for the upload in flight" << log();

    fake_.release_event_uploads();
    EXPECT_TRUE(test::wait_until([&] { return agent_->shows(".session-resume"); }, 30s)) << agent_->text_of("body");
    std::chrono::system_clock::time_point paused_at;
    for (const auto& r : fake_.requests("POST", "/api/activity/session"))
        if (r.json().value("action", "") == "idle") paused_at = r.time;
    auto uploads = queued_uploads();
    EXPECT_EQ(std::count_if(uploads.begin(), uploads.end(), [&](auto at) { return at < paused_at; }), 1)
        << "queued uploads before the pause, of 9";
    EXPECT_TRUE(test::wait_until([&] { return queued_uploads().size() == 9; }, 60s)) << "the flush went on";
}

// A stop the service answers 20 s late (the client gives up on it after 15 s), during a flush whose uploads each
// take 4 s: the window answers at once, and the lists the page asks for while the stop is out wait for the stop
// and at most one upload, well within the page's patience, so the page never takes the service for out of reach:
// no reconnect banner while the session is open, no reconnect screen once the stop has landed.
TEST_F(SlowServiceE2eTest, AStopTheServiceAnswersLateNeverBringsTheReconnectScreen) {
    ASSERT_NO_FATAL_FAILURE(start());
    test::Answer slow = test::Answer::json(200, {{"data", {{"inserted", 1}}}});
    slow.delay = 4s;
    fake_.script("POST", kEvents, slow);
    // Enough for the flush to go on until the lists asked during the stop could have failed twice.
    constexpr std::size_t kBatches = 20;
    ASSERT_NO_FATAL_FAILURE(queue_batches(kBatches));
    ASSERT_TRUE(test::wait_until([&] { return !queued_uploads().empty(); }, 45s)) << log();

    fake_.hold_session_action("stop", 20s);
    ASSERT_TRUE(agent_->click(".session-stop"));
    ASSERT_TRUE(fake_.wait_for_held_session_action(30s)) << log();
    auto asked = Clock::now();
    auto asked_at = std::chrono::system_clock::now();
    ASSERT_EQ(agent_->page("document.querySelector('button[aria-label=\"Refresh projects & tasks\"]').click(); "
                           "done(true);"),
              true);
    profile_answer_time();
    EXPECT_LT(Clock::now() - asked, kAtOnce) << "the window waits for the stop in flight";

    // What the page shows instead of the lists when it takes the service for out of reach, looked at until the
    // lists asked during the stop could have failed twice and the flush is over; a look the page does not answer
    // counts as one.
    json lost = "";
    auto settled = [&] {
        return Clock::now() - asked > 2 * kPageTimeout + kListRetry + 5s && queued_uploads().size() == kBatches;
    };
    while (lost == "" && !settled() && Clock::now() - asked < 3min) {
        lost = agent_->page("done(document.querySelector('.screen-reconnect') ? 'reconnect screen' : "
                            "document.querySelector('.reconnect-banner') ? 'reconnect banner' : '');");
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(lost, "") << agent_->text_of("body") << log();
    EXPECT_TRUE(settled()) << "the flush went on";
    EXPECT_TRUE(fake_.open_session(kMember).is_null()) << "the stop landed";
    EXPECT_TRUE(agent_->shows(".task-row[data-task-id=task-demo-1]")) << agent_->text_of("body");
    // Each list asked for during the stop reached the service before the page gave up on it: a failure the page
    // shows only once it comes twice in a row.
    for (const char* list : {"/api/projects", "/api/tasks"}) {
        auto requests = fake_.requests("GET", list);
        auto sent = std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.time > asked_at; });
        ASSERT_NE(sent, requests.end()) << list;
        EXPECT_LT(sent->time - asked_at, kPageTimeout) << list << " reached the service after the page gave up on it";
    }
}

// Every answer of the service comes 12 s late (the client waits 15 s): the member's Pause, Resume and Stop each reach
// the service at once, and the page shows each outcome once its answer has come.
TEST_F(SlowServiceE2eTest, AgainstAServiceAnswering12SecondsLatePauseResumeAndStopGoOutAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    fake_.set_answer_delay(12s);
    // Not a measure of speed: an action that waited for an answer would reach the service 12 s on at the earliest.
    constexpr auto kReached = 7s;
    auto arrival = [&](const char* action, std::chrono::system_clock::time_point after) {
        std::optional<std::chrono::system_clock::time_point> at;
        for (const auto& r : fake_.requests("POST", "/api/activity/session"))
            if (r.time >= after && r.json().value("action", "") == action) at = r.time;
        return at;
    };
    // A break shows only Resume: the stop comes once the member is back at work.
    for (const auto& [button, action, next] : {std::tuple{".session-pause", "idle", ".session-resume"},
                                               std::tuple{".session-resume", "resume", ".session-stop"},
                                               std::tuple{".session-stop", "stop", ".session-start"}}) {
        SCOPED_TRACE(action);
        ASSERT_TRUE(test::wait_until([&] { return agent_->shows(std::string(button) + ":enabled"); }, 30s))
            << agent_->text_of("body");
        auto clicked = std::chrono::system_clock::now();
        ASSERT_TRUE(agent_->click(button));
        ASSERT_TRUE(test::wait_until([&] { return arrival(action, clicked).has_value(); }, 30s)) << log();
        EXPECT_LT(*arrival(action, clicked) - clicked, kReached) << log();
        EXPECT_TRUE(test::wait_until([&] { return agent_->shows(next); }, 30s)) << agent_->text_of("body");
    }
    fake_.set_answer_delay(0ms);
}

// Every answer of the service comes 13 s late while its health check answers at once: a slow service, not one out of
// reach. The page, loaded afresh, gets its lists, each one read whose requests go out side by side, and never shows
// the reconnect screen or banner, looked at until lists made of two answers one after the other would have failed
// twice (they are asked once the first refresh, itself one answer, has found the member signed in).
TEST_F(SlowServiceE2eTest, APageLoadedWhileEveryAnswerComes13SecondsLateGetsItsListsAndNoReconnectScreen) {
    constexpr auto kLate = 13s;
    ASSERT_NO_FATAL_FAILURE(start());
    fake_.set_answer_delay(kLate);
    ASSERT_EQ(agent_->page("setTimeout(() => location.reload(), 0); done(true);"), true);
    auto asked = Clock::now();
    // The page loaded afresh has no list for 13 s at the least.
    ASSERT_TRUE(test::wait_until([&] { return !agent_->shows(".task-row"); }, 10s)) << agent_->text_of("body");

    json lost = "";
    bool listed = false;
    while (lost == "" && Clock::now() - asked < kLate + 2 * kPageTimeout + kListRetry + 10s) {
        lost = agent_->page("done(document.querySelector('.screen-reconnect') ? 'reconnect screen' : "
                            "document.querySelector('.reconnect-banner') ? 'reconnect banner' : '');");
        listed = listed || (agent_->shows(".task-row[data-task-id=task-demo-1]") &&
                            agent_->shows(".project-row[data-project-id=proj-website]"));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(lost, "") << agent_->text_of("body") << log();
    EXPECT_TRUE(listed) << agent_->text_of("body");
    fake_.set_answer_delay(0ms);
}

}  // namespace
}  // namespace ov
