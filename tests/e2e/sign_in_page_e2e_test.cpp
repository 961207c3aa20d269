// The real program against the fake service with its demo member: the sign-in screen shows in window "main",
// and a password sign-in typed into the page's own form signs the agent in and changes the screen.
#include <gtest/gtest.h>

#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// WebDriver's key for an element reference in its answers.
constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

std::string find_element(test::WebDriverSession& agent, const std::string& selector) {
    json found = agent.post(agent.path() + "/element", {{"using", "css selector"}, {"value", selector}})["value"];
    if (found.is_object() && found.contains(kElement)) return found[kElement].get<std::string>();
    ADD_FAILURE() << selector << ": " << found.dump();
    return {};
}

TEST(SignInPageE2eTest, PasswordSignInTypedIntoThePageSignsTheAgentIn) {
    test::FakeService service;
    test::seed_demo_data(service);
    test::XvfbDisplay display;
    test::TempDir home;
    // Signed out until the member types: no browser sign-in of its own at start.
    auto env = test::signed_out_agent_environment(home.path(), display.name(), service.url());

    test::WebDriverSession agent(ORVANE_AGENT_BIN, env, home.file("driver.txt"));
    ASSERT_TRUE(agent.ok()) << test::read_file(home.file("driver.txt"));
    ASSERT_TRUE(test::wait_until([&] { return agent.shows(".screen-signin input[type=email]"); }, 20s))
        << "the sign-in screen did not show";
    EXPECT_EQ(agent.invoke({{"cmd", "get_status"}})["value"], "Not signed in");

    // Typed as key presses, so that the page sees what a member's typing gives it.
    auto type = [&](const std::string& selector, const std::string& text) {
        std::string element = find_element(agent, selector);
        if (!element.empty()) agent.post(agent.path() + "/element/" + element + "/value", {{"text", text}});
    };
    type(".screen-signin input[type=email]", test::kDemoEmail);
    type(".screen-signin input[autocomplete=current-password]", test::kDemoPassword);
    std::string submit = find_element(agent, ".screen-signin button[type=submit]");
    ASSERT_FALSE(submit.empty());
    agent.post(agent.path() + "/element/" + submit + "/click", json::object());

    json status;
    EXPECT_TRUE(test::wait_until(
        [&] {
            status = agent.invoke({{"cmd", "get_status"}})["value"];
            return status == "Signed in — waiting for timer";
        },
        20s))
        << status.dump();
    EXPECT_TRUE(test::wait_until([&] { return !agent.shows(".screen-signin") && agent.shows("main.agent-tray"); }, 20s))
        << "the screen did not change";
    EXPECT_EQ(agent.invoke({{"cmd", "get_profile"}})["value"]["signedIn"], true);
    EXPECT_EQ(service.count("POST", "/v1/accounts:signInWithPassword"), 1u);
}

}  // namespace
}  // namespace ov
