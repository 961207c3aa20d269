// The X11 input feed on its own Xvfb display, driven by xdotool: what it counts and that it is marked as
// injected, and that it ends when told to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "capture/activity.h"
#include "platform/input_feed.h"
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
        stop_ = true;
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
    std::atomic<bool> stop_{false};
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

TEST_F(InputFeedE2eTest, EndsSoonAfterTheStopAndAtOnceWithoutADisplay) {
    auto asked = std::chrono::steady_clock::now();
    stop_ = true;
    ASSERT_TRUE(test::wait_until([&] { return ended_.load(); }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    feed_.join();

    ::setenv("DISPLAY", ":65000", 1);
    std::atomic<bool> never{false};
    auto started = std::chrono::steady_clock::now();
    platform::run_input_feed(never, [](const InputEvent&) {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace ov
