// Turns at the shared client: background work waits while a member's action is waiting or running.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "client/api/root.h"
#include "client/turns.h"
#include "support/api_fixture.h"
#include "support/log_capture.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace ov
