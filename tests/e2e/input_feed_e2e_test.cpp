// The X11 input feed on its own Xvfb display, driven by xdotool: what it counts and that it is marked as
// injected, that it still counts while another client grabs the keyboard and the pointer, and that it sleeps
// until input or its stop arrives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

#include "agent/controller.h"
#include "capture/activity.h"
#include "client/http.h"
#include "platform/input_feed.h"
#include "state.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using platform::InputEvent;
using platform::InputKind;

class InputFeedE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("DISPLAY", display_.name().c_str(), 1);
        feed_ = std::thread([this] {
            feed_tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
            platform::run_input_feed(stop_, [this](const InputEvent& e) {
                std::lock_guard lock(mutex_);
                events_.push_back(e);
                capture::count_input(*meter_, e, unix_millis_now());
            });
            ended_ = true;
        });
        std::this_thread::sleep_for(300ms);  // the feed selects its events before the first xdotool call
    }

    void TearDown() override {
        stop_.request();
        if (feed_.joinable()) feed_.join();
    }

    void xdotool(const std::string& args) {
        std::string command = "DISPLAY=" + display_.name() + " xdotool " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::size_t count(InputKind kind) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& e : events_) n += e.kind == kind;
        return n;
    }

    test::XvfbDisplay display_;
    std::shared_ptr<capture::ActivityMeterState> meter_ = capture::make_activity_meter(unix_millis_now());
    platform::FeedStop stop_;
    std::atomic<pid_t> feed_tid_{0};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    std::vector<InputEvent> events_;
    std::thread feed_;
};

TEST_F(InputFeedE2eTest, CountsTypedKeysClicksWheelAndTravelAsInjected) {
    xdotool("type --delay 30 hello");
    ASSERT_TRUE(test::wait_until([&] { return meter_->keystrokes >= 5; }, 5s)) << meter_->keystrokes;
    EXPECT_EQ(meter_->keystrokes, 5u) << "presses only, one per letter";
    {
        std::lock_guard lock(meter_->distinct_keys_mutex);
        EXPECT_EQ(meter_->distinct_keys.size(), 4u) << "h e l o";
    }

    // A warp (plain mousemove) is no device input; a relative move goes through the XTEST pointer.
    xdotool("mousemove 10 10");
    xdotool("mousemove_relative 300 400");
    xdotool("click 1");
    xdotool("click 5");
    ASSERT_TRUE(test::wait_until([&] { return count(InputKind::Wheel) >= 1 && count(InputKind::Button) >= 1; }, 5s));
    EXPECT_EQ(meter_->events_a, 1u);
    EXPECT_EQ(meter_->events_b, 1u);
    EXPECT_EQ(meter_->injected_events, 7u) << "xdotool's input comes from the XTEST devices";
    {
        std::lock_guard lock(meter_->mouse_distance_mutex);
        EXPECT_NEAR(meter_->mouse_distance, 500, 20) << "the relative move of (300,400)";
    }
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) EXPECT_TRUE(e.injected);
}

// Times the thread went to sleep so far (each one is a wake-up later).
long voluntary_switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

TEST_F(InputFeedE2eTest, SleepsWithoutInputAndEndsAtOnceWhenStopped) {
    ASSERT_TRUE(test::wait_until([&] { return feed_tid_ != 0; }, 1s));
    long before = voluntary_switches(feed_tid_);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(2s);
    EXPECT_LE(voluntary_switches(feed_tid_) - before, 2) << "nobody typed: the feed has no reason to wake";

    auto asked = std::chrono::steady_clock::now();
    stop_.request();
    ASSERT_TRUE(test::wait_until([&] { return ended_.load(); }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    feed_.join();

    ::setenv("DISPLAY", ":65000", 1);
    platform::FeedStop never;
    auto started = std::chrono::steady_clock::now();
    platform::run_input_feed(never, [](const InputEvent&) {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// Another client holds an active grab of the keyboard and of the pointer, as a menu or a window being
// dragged does: raw events still reach the feed, so typing and a drag's travel count.
TEST_F(InputFeedE2eTest, CountsTypingAndADragWhileAnotherClientHoldsAGrab) {
    Display* other = XOpenDisplay(display_.name().c_str());
    ASSERT_NE(other, nullptr);
    Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(other, window, StructureNotifyMask);
    XMapWindow(other, window);
    for (XEvent event;;) {
        XNextEvent(other, &event);
        if (event.type == MapNotify) break;
    }
    ASSERT_EQ(XGrabKeyboard(other, window, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    ASSERT_EQ(XGrabPointer(other, window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    XSync(other, False);

    xdotool("type --delay 30 abc");
    xdotool("mousemove 10 10");
    xdotool("mousedown 1");
    xdotool("mousemove_relative 300 400");
    xdotool("mouseup 1");
    EXPECT_TRUE(test::wait_until([&] { return meter_->keystrokes >= 3 && meter_->events_a >= 1; }, 5s))
        << meter_->keystrokes << " keys, " << meter_->events_a << " buttons";
    EXPECT_EQ(meter_->keystrokes, 3u);
    EXPECT_EQ(meter_->events_a, 1u);
    {
        std::lock_guard lock(meter_->mouse_distance_mutex);
        EXPECT_NEAR(meter_->mouse_distance, 500, 20) << "the drag's travel";
    }
    XCloseDisplay(other);
}

// The agent's own stop of the tracking threads ends the real feed at once, with no input to wake it.
TEST(InputFeedStopE2eTest, StoppingTheTrackerThreadsEndsTheFeedWithinASecond) {
    test::XvfbDisplay display;
    ::setenv("DISPLAY", display.name().c_str(), 1);
    AgentConfig config;
    config.api_url = "http://127.0.0.1:9";
    config.classifications_file = "/nonexistent/classifications.json";
    config.queue_file = "/nonexistent/pending-events.jsonl";
    auto state = make_app_state(config, std::make_shared<client::HttpClient>(), nullptr, unix_millis_now());
    std::atomic<bool> feed_ended{false};
    state->activity_meter->feed = [&](const platform::FeedStop& stop, const platform::InputHandler& handler) {
        platform::run_input_feed(stop, handler);
        feed_ended = true;
    };
    agent::start_tracking(state);
    std::this_thread::sleep_for(500ms);  // the feed is connected and waiting
    ASSERT_FALSE(feed_ended);

    test::LogCapture log;
    auto asked = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(state->controller->mutex);
        agent::stop_tracker_threads(*state->controller->controller);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_TRUE(feed_ended);
    EXPECT_FALSE(log.contains("grace period")) << log.text();
}

}  // namespace
}  // namespace ov
