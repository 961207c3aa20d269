// The real program's live connection against the fake service: after a sign-in it connects, a change the
// service announces reaches the page as "ov-live-changed" with the message re-serialised, and signing out from
// the page closes the connection for good.
#include <gtest/gtest.h>

#include <httplib.h>

#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(LiveSyncE2eTest, ServiceChangesReachThePageAndSignOutClosesTheConnection) {
    test::FakeService service;
    test::seed_demo_data(service);
    test::XvfbDisplay display;
    test::TempDir home;
    auto env = test::signed_out_agent_environment(home.path(), display.name(), service.url());

    test::WebDriverSession agent(ORVANE_AGENT_BIN, env, home.file("driver.txt"));
    ASSERT_TRUE(agent.ok()) << test::read_file(home.file("driver.txt"));
    ASSERT_TRUE(test::wait_until([&] { return agent.page("done(document.readyState === 'complete');") == true; }, 20s));
    agent.page(
        "window.__live = []; window.addEventListener('ov-live-changed', (e) => window.__live.push(e.detail));"
        "done(true);");
    auto live_seen = [&] { return agent.page("done(JSON.stringify(window.__live));"); };

    json signed_in = agent.invoke({{"cmd", "sign_in_with_password"},
                                   {"args", {{"email", test::kDemoEmail}, {"password", test::kDemoPassword}}}});
    ASSERT_EQ(signed_in["value"]["success"], true) << signed_in.dump();
    ASSERT_TRUE(test::wait_until([&] { return service.live().open_connections() == 1; }, 15s));

    // A message as the service might write it reaches the page as an object, keys in byte order.
    service.live().push_text(R"({"type": "changed", "resource": "tasks", "id": "t-1", "extra": {"b": 2, "a": 1}})");
    json seen;
    ASSERT_TRUE(test::wait_until([&] { return (seen = live_seen()) != "[]"; }, 10s));
    EXPECT_EQ(seen, R"([{"extra":{"a":1,"b":2},"id":"t-1","resource":"tasks","type":"changed"}])");

    // A timer started elsewhere: the fake announces the task's change to the member's connection.
    auto member = service.member_by_email(test::kDemoEmail);
    std::string token = service.mint_id_token(member->id, 4102444800);
    httplib::Client rest("127.0.0.1", service.port());
    auto started = rest.Post("/api/activity/session", {{"Authorization", "Bearer " + token}},
                             R"({"action":"start","taskId":"task-7"})", "application/json");
    ASSERT_TRUE(started);
    ASSERT_TRUE(test::wait_until([&] { return live_seen().get<std::string>().find("task-7") != std::string::npos; }, 10s));
    EXPECT_EQ(live_seen(), R"([{"extra":{"a":1,"b":2},"id":"t-1","resource":"tasks","type":"changed"},)"
                           R"({"id":"task-7","resource":"tasks","type":"changed"}])");

    agent.invoke({{"cmd", "sign_out"}});
    EXPECT_TRUE(test::wait_until([&] { return service.live().open_connections() == 0; }, 5s));
    // Past the pause and a token check: nobody is signed in, so nothing reconnects.
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(service.live().accepted_connections(), 1u);
    EXPECT_EQ(service.live().open_connections(), 0u);

    std::string log = test::read_file(home.file(".orvane/agent.log"));
    EXPECT_NE(log.find("[live-sync] connected"), std::string::npos) << log;
    EXPECT_EQ(log.find("token="), std::string::npos);
    for (const auto& upgrade : service.live().upgrades()) {
        std::string sent = upgrade.target.substr(upgrade.target.find("token=") + 6);
        EXPECT_EQ(log.find(sent), std::string::npos);
    }
}

}  // namespace
}  // namespace ov
