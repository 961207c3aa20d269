#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/captures.h"
#include "agent/upload_lane.h"
#include "capture/activity.h"
#include "client/id_token.h"
#include "queue.h"
#include "support/api_fixture.h"
#include "support/controller_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::agent {
namespace {

using namespace std::chrono_literals;

class CapturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        member_ = fake_.add_member({.email = "ada@orvane.test"}).id;
        auto api = test::api_client_for(fake_);
        api->id_token = fake_.mint_id_token(member_, static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600);
        controller_ = test::controller_for(dir_, api);
        controller_->account_id = client::token_user(api->id_token);
        controller_->url_script = dir_.file("url.sh");
        timing_.clock = clock_.fn();
        timing_.url_wait = 1500ms;
        timing_.script.kill_after = 3000ms;
    }

    void script(const std::string& body) { test::write_file(controller_->url_script, body); }

    // The events the service took, as their types and the text that tells them apart.
    std::vector<std::string> received() {
        std::vector<std::string> out;
        for (const auto& batch : fake_.received_events(member_))
            for (const auto& e : batch.events)
                out.push_back(e.value("type", "") + ":" + e.value("appName", e.value("url", "")));
        return out;
    }

    capture::WindowInfo browser() {
        return {.app_name = "firefox-esr", .title = "Start", .process_name = "firefox-esr",
                .browser_name = "Mozilla Firefox", .is_browser = true};
    }

    test::FakeService fake_;
    std::string member_;
    test::TempDir dir_;
    std::shared_ptr<AgentController> controller_;
    test::SteppedClock clock_;
    CaptureTiming timing_;
};

TEST_F(CapturesTest, ABrowserSliceSendsItsAppEventThenItsAddress) {
    script("printf 'https://example.com/page\\n'");
    controller_->classification_map = {{"firefox-esr", "Firefox"}};
    test::LogCapture log;
    log_app_slice(*controller_, "s1", browser(), timing_);
    EXPECT_EQ(received(), (std::vector<std::string>{"app:Firefox", "url:https://example.com/page"}));
    EXPECT_TRUE(log.contains("Logged app slice: firefox-esr + URL")) << log.text();
    std::lock_guard lock(controller_->last_browser_url_mutex);
    ASSERT_TRUE(controller_->last_browser_url);
    EXPECT_EQ(controller_->last_browser_url->first, "https://example.com/page");
    EXPECT_EQ(controller_->last_browser_url->second, clock_.now);
}

TEST_F(CapturesTest, UnidentifiedWindowsAreSkippedAndLongTextsCut) {
    test::LogCapture log;
    log_app_slice(*controller_, "s1", {.app_name = "Gedit", .title = "x", .process_name = "  UNKNOWN  "}, timing_);
    log_app_slice(*controller_, "s1", capture::unknown_window(), timing_);
    EXPECT_TRUE(received().empty());

    std::string long_name(250, 'a');
    log_app_slice(*controller_, "s1", {.app_name = long_name, .title = "", .process_name = "tool"}, timing_);
    auto batches = fake_.received_events(member_);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].events[0]["appName"], std::string(200, 'a'));
    EXPECT_EQ(batches[0].events[0]["durationSeconds"], 15);
    EXPECT_EQ(controller_->app_icons->icons.size(), 0u) << "no icon is looked up without a program path";
}

TEST_F(CapturesTest, FailedReadsBackOffPerBrowserWindow) {
    script("exit 1");
    test::LogCapture log;
    for (int i = 0; i < 3; ++i) log_app_slice(*controller_, "s1", browser(), timing_);
    EXPECT_TRUE(log.contains("URL capture: backing off browser window firefox-esr for 300s after 3 failed reads in a row"))
        << log.text();
    // Backing off: the next slices read nothing, so no read fails either.
    script("printf 'https://example.com/\\n'");
    clock_.now += 299s;
    log_app_slice(*controller_, "s1", browser(), timing_);
    EXPECT_EQ(received().back(), "app:firefox-esr");
    // After it: reads again.
    clock_.now += 2s;
    log_app_slice(*controller_, "s1", browser(), timing_);
    EXPECT_EQ(received().back(), "url:https://example.com/");
}

TEST_F(CapturesTest, ASuccessInBetweenStartsTheCountAgainAndManyWindowsAreForgotten) {
    auto failure_count = [&](const std::string& key) {
        std::lock_guard lock(controller_->url_capture_mutex);
        auto it = controller_->url_capture_failures.find(key);
        return it == controller_->url_capture_failures.end() ? -1 : static_cast<int>(it->second.failures);
    };
    script("exit 1");
    log_app_slice(*controller_, "s1", browser(), timing_);
    script("printf 'https://a/\\n'");
    log_app_slice(*controller_, "s1", browser(), timing_);
    EXPECT_EQ(failure_count("firefox-esr"), -1);
    script("exit 1");
    log_app_slice(*controller_, "s1", browser(), timing_);
    log_app_slice(*controller_, "s1", browser(), timing_);
    EXPECT_EQ(failure_count("firefox-esr"), 2) << "no back-off";

    {
        std::lock_guard lock(controller_->url_capture_mutex);
        controller_->url_capture_failures.clear();
        for (int i = 0; i < 129; ++i) controller_->url_capture_failures["w" + std::to_string(i)].failures = 1;
    }
    log_app_slice(*controller_, "s1", browser(), timing_);
    std::lock_guard lock(controller_->url_capture_mutex);
    ASSERT_EQ(controller_->url_capture_failures.size(), 1u);
    EXPECT_EQ(controller_->url_capture_failures.begin()->second.failures, 1u);
}

TEST_F(CapturesTest, ASlowReadIsGivenUpAndCounts) {
    script("sleep 5; printf 'https://late/\\n'");
    test::LogCapture log;
    auto start = std::chrono::steady_clock::now();
    log_app_slice(*controller_, "s1", browser(), timing_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_TRUE(log.contains("URL capture: tick gave up after 1s waiting on firefox-esr, falling back to window title for this tick"))
        << log.text();
    std::lock_guard lock(controller_->url_capture_mutex);
    EXPECT_EQ(controller_->url_capture_failures["firefox-esr"].failures, 1u);
}

TEST_F(CapturesTest, TheMeterStartsAgainAfterASentOrQueuedSliceButNotASkippedOne) {
    auto& meter = *controller_->activity_meter;
    auto key = [&] { capture::count_input(meter, {.kind = platform::InputKind::Key, .key = 30}, unix_millis_now()); };
    const capture::WindowInfo editor{.app_name = "Gedit", .title = "t", .process_name = "gedit"};

    key();
    log_app_slice(*controller_, "s1", capture::unknown_window(), timing_);
    EXPECT_EQ(capture::snapshot_activity_metrics(meter).keystroke_count, 1u) << "skipped: the counts stay";

    log_app_slice(*controller_, "s1", editor, timing_);
    EXPECT_EQ(capture::snapshot_activity_metrics(meter).keystroke_count, 0u) << "sent";

    key();
    fake_.script("POST", "/api/activity/events", test::Answer::json(503, {{"error", "down"}}));
    test::LogCapture log;
    log_app_slice(*controller_, "s2", editor, timing_);
    EXPECT_TRUE(log.contains("App/URL upload failed for session s2, queued for retry")) << log.text();
    EXPECT_EQ(capture::snapshot_activity_metrics(meter).keystroke_count, 0u) << "queued: not sent again with the next";
    EXPECT_EQ(controller_->queued_batches.load(), 1u);

    // Nor kept: the log says it is lost, not queued.
    controller_->queue_file = dir_.file("gone/pending-events.jsonl");
    log_app_slice(*controller_, "s3", editor, timing_);
    EXPECT_TRUE(log.contains("App/URL upload failed for session s3 and could not be queued: the slice is lost"))
        << log.text();
    EXPECT_FALSE(log.contains("session s3, queued for retry"));
    EXPECT_EQ(controller_->queued_batches.load(), 1u);
}

struct OnePixelScreen : platform::ScreenSource {
    std::uint32_t pixel = 0x00336699;
    platform::MonitorList monitors() override { return {{{0, 0, 1, 1, true}}, std::nullopt}; }
    std::variant<platform::ScreenImage, std::string> capture(const platform::ScreenRect&) override {
        return platform::ScreenImage{1, 1, 4, {}, reinterpret_cast<const std::uint8_t*>(&pixel), nullptr};
    }
};

TEST_F(CapturesTest, AScreenshotCarriesAnAddressReadAtMost30SecondsBefore) {
    OnePixelScreen screen;
    auto unlocked = [] { return false; };
    auto read_at = [&](std::chrono::seconds ago) {
        std::lock_guard lock(controller_->last_browser_url_mutex);
        controller_->last_browser_url.emplace("https://example.com/", clock_.now - ago);
    };
    struct Case {
        std::chrono::seconds ago;
        bool browser;
        bool with_url;
    };
    for (auto c : {Case{30s, true, true}, Case{31s, true, false}, Case{5s, false, false}}) {
        read_at(c.ago);
        auto window = browser();
        window.is_browser = c.browser;
        test::LogCapture log;
        capture_screenshot(*controller_, "s1", window, screen, unlocked, timing_);
        auto batches = fake_.received_events(member_);
        ASSERT_FALSE(batches.empty());
        const auto& event = batches.back().events[0];
        EXPECT_EQ(event["type"], "screenshot");
        EXPECT_TRUE(event["imageData"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
        EXPECT_EQ(event.contains("url"), c.with_url) << c.ago.count();
        EXPECT_TRUE(log.contains("Activity uploaded"));
    }
}

TEST_F(CapturesTest, AScreenshotTheServiceDoesNotTakeIsQueuedInTheDirectForm) {
    OnePixelScreen screen;
    fake_.script("POST", "/api/activity/events", test::Answer::json(503, {{"error", "down"}}));
    capture_screenshot(*controller_, "s9", browser(), screen, [] { return false; }, timing_);
    std::string line = test::read_file(controller_->queue_file);
    EXPECT_TRUE(line.starts_with(R"({"session_id":"s9","events":[{"type":"screenshot","imageData":"data:image/jpeg;base64,)"))
        << line.substr(0, 120);
    // Locked: nothing at all.
    capture_screenshot(*controller_, "s9", browser(), screen, [] { return true; }, timing_);
    EXPECT_EQ(controller_->queued_batches.load(), 1u);
}

// The tick hands its captures to the uploads' lane and goes on while the service holds the first: they go out one at
// a time in the order captured, each after its own look (a pause that lands meanwhile drops what it overtook), and
// once the lane is as far behind as it may be the next capture waits in the offline queue instead.
TEST_F(CapturesTest, CapturesOnTheUploadsLaneGoOutInOrderAfterTheirOwnLookWithoutHoldingTheTick) {
    OnePixelScreen screen;
    auto unlocked = [] { return false; };
    const capture::WindowInfo editor{.app_name = "Gedit", .title = "t", .process_name = "gedit"};
    const capture::WindowInfo paused_app{.app_name = "Paused", .title = "t", .process_name = "paused"};
    auto lane = std::make_shared<UploadLane>();
    CaptureTiming kept = timing_;
    kept.uploads = lane;
    auto paused = std::make_shared<std::atomic<bool>>(false);
    CaptureTiming until_the_pause = kept;
    until_the_pause.still_wanted = [paused] { return !paused->load(); };

    fake_.hold_event_uploads();
    log_app_slice(*controller_, "s1", editor, kept);
    ASSERT_TRUE(fake_.wait_for_held_upload(10s)) << "the caller returned before the service took the slice";
    log_app_slice(*controller_, "s1", paused_app, until_the_pause);
    capture_screenshot(*controller_, "s1", editor, screen, unlocked, kept);
    paused->store(true);
    for (std::size_t i = 2; i < kUploadsWaitingLimit; ++i) log_app_slice(*controller_, "s1", editor, kept);
    EXPECT_EQ(controller_->queued_batches.load(), 0u);

    test::LogCapture log;
    log_app_slice(*controller_, "s2", editor, kept);
    EXPECT_TRUE(log.contains("The uploads are 8 behind: this capture goes to the offline queue")) << log.text();
    EXPECT_EQ(controller_->queued_batches.load(), 1u);
    EXPECT_TRUE(test::read_file(controller_->queue_file).starts_with(R"({"session_id":"s2","events":[{"type":"app")"));

    fake_.release_event_uploads();
    auto until = std::chrono::steady_clock::now() + 10s;
    auto running = [&] {
        std::lock_guard lock(lane->mutex);
        return lane->running;
    };
    while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(running());
    std::vector<std::string> expected = {"app:Gedit", "screenshot:Gedit"};
    expected.resize(kUploadsWaitingLimit, "app:Gedit");
    EXPECT_EQ(received(), expected) << "in capture order, and nothing of what the pause overtook";
}

}  // namespace
}  // namespace ov::agent
