// The real program against the fake service's demo member: a task created from a project row is assigned and
// selected; logged hours reach the service as seconds; in the real window a country search lists that
// country's zone under the platform's own spelling, and a chosen zone reaches the service.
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

class DialogsE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::seed_demo_data(service_);
        auto env = test::agent_environment(home_.path(), display_.name(), service_.url());
        test::write_preferences_without_auto_sign_in(home_.path());
        agent_ = std::make_unique<test::WebDriverSession>(ORVANE_AGENT_BIN, env, home_.file("driver.txt"));
        ASSERT_TRUE(agent_->ok()) << test::read_file(home_.file("driver.txt"));
        ASSERT_TRUE(test::wait_until([&] { return shows(".screen-signin"); }, 20s));
        json signed_in = value_of("sign_in_with_password", {{"email", test::kDemoEmail}, {"password", test::kDemoPassword}});
        ASSERT_EQ(signed_in.value("success", false), true) << signed_in.dump();
        ASSERT_TRUE(test::wait_until([&] { return shows(".screen-notice"); }, 20s)) << "the notice did not show";
        ASSERT_EQ(value_of("acknowledge_monitoring_notice", {{"noticeVersion", "2024-06"}}), true);
        ASSERT_TRUE(test::wait_until([&] { return shows(".task-row"); }, 30s)) << "no tasks listed";
    }

    bool shows(const std::string& selector) {
        return agent_->page("done(document.querySelector(arguments[0]) !== null);", json::array({selector})) == true;
    }

    json value_of(const std::string& command, json args = json::object()) {
        json answer = agent_->invoke({{"cmd", command}, {"args", std::move(args)}});
        EXPECT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump();
        return answer.value("value", json());
    }

    std::string element(const std::string& selector) {
        json found = agent_->post(agent_->path() + "/element", {{"using", "css selector"}, {"value", selector}})["value"];
        if (found.is_object() && found.contains(kElement)) return found[kElement].get<std::string>();
        ADD_FAILURE() << selector << ": " << found.dump();
        return {};
    }

    void click(const std::string& selector) {
        std::string id = element(selector);
        if (!id.empty()) agent_->post(agent_->path() + "/element/" + id + "/click", json::object());
    }

    // Typed as key presses, as a member types.
    void type(const std::string& selector, const std::string& text) {
        std::string id = element(selector);
        if (!id.empty()) agent_->post(agent_->path() + "/element/" + id + "/value", {{"text", text}});
    }

    // A choice list set the way the page sees a member's choice: its value, then a change event.
    void choose(const std::string& selector, const std::string& value) {
        agent_->page(
            "const e = document.querySelector(arguments[0]);"
            "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(e, arguments[1]);"
            "e.dispatchEvent(new Event('change', { bubbles: true })); done(e.value);",
            json::array({selector, value}));
    }

    json page(const std::string& script, const json& args = json::array()) { return agent_->page(script, args); }

    test::FakeService service_;
    test::XvfbDisplay display_;
    test::TempDir home_;
    std::unique_ptr<test::WebDriverSession> agent_;
};

TEST_F(DialogsE2eTest, TaskCreatedFromAProjectRowIsAssignedAndSelected) {
    click(R"(button[aria-label="New task in Website Redesign"])");
    ASSERT_TRUE(test::wait_until([&] { return shows(".new-task-dialog[role=dialog][aria-modal=true]"); }, 10s));
    EXPECT_FALSE(shows(".project-row.active")) << "opening the dialog selected the row";
    type(".new-task-dialog input[type=text]", "  Survey draft ");
    type(".new-task-dialog input[type=number]", "2.5");
    click(".new-task-dialog .btn-primary");

    ASSERT_TRUE(test::wait_until([&] { return shows(".task-row.active"); }, 20s)) << "no task selected";
    EXPECT_FALSE(shows(".new-task-dialog"));
    auto created = service_.requests("POST", "/api/tasks");
    ASSERT_EQ(created.size(), 1u);
    json body = created[0].json();
    EXPECT_EQ(body["title"], "Survey draft");
    EXPECT_EQ(body["project_id"], "proj-website");
    EXPECT_EQ(body["priority"], "medium");
    EXPECT_EQ(body["duration_hours_per_day"], 2.5);
    json selected = page(
        "done([document.querySelector('.task-row.active').dataset.taskId,"
        " document.querySelector('.project-row.active').dataset.projectId,"
        " document.querySelector('.ov-toast-card.success .ov-toast-text')?.textContent ?? '']);");
    ASSERT_TRUE(selected.is_array()) << selected.dump();
    std::string task_id = selected[0];
    EXPECT_EQ(service_.count("POST", "/api/tasks/" + task_id + "/assignments"), 1u);
    EXPECT_EQ(selected[1], "proj-website");
    EXPECT_EQ(selected[2], "\"Survey draft\" created");
}

TEST_F(DialogsE2eTest, CountrySearchListsTheZoneByThePlatformsNameAndTheChoiceReachesTheService) {
    click(".task-row button");
    ASSERT_TRUE(test::wait_until([&] { return shows(".tz-trigger"); }, 10s)) << "no picker on the selection";
    click(".tz-trigger");
    ASSERT_TRUE(test::wait_until([&] { return shows(".tz-menu[role=dialog]"); }, 5s));
    type(".tz-search", "india");
    json zones;
    ASSERT_TRUE(test::wait_until(
        [&] {
            zones = page("done([...document.querySelectorAll('.tz-list [role=option]')].map((o) => o.dataset.zone));");
            return zones.is_array() && zones.size() < 40;
        },
        5s))
        << zones.dump();
    // WebKit lists India's zone under its older name only; the rest hold "india" in their names.
    EXPECT_NE(std::find(zones.begin(), zones.end(), "Asia/Calcutta"), zones.end()) << zones.dump();
    for (const auto& zone : zones)
        if (zone != "Asia/Calcutta") EXPECT_NE(zone.get<std::string>().find("India"), std::string::npos) << zone;

    service_.clear_log();
    click(R"(.tz-list [data-zone="Asia/Calcutta"])");
    ASSERT_TRUE(test::wait_until([&] { return service_.count("POST", "/api/auth/profile") == 1; }, 20s));
    EXPECT_EQ(service_.requests("POST", "/api/auth/profile")[0].json(), json({{"timezone", "Asia/Calcutta"}}));
    EXPECT_TRUE(test::wait_until([&] { return service_.count("GET", "/api/members/current") >= 1; }, 20s));
}

TEST_F(DialogsE2eTest, LoggedHoursReachTheServiceAsSeconds) {
    service_.clear_log();
    ASSERT_TRUE(test::wait_until([&] { return shows(".log-time-button"); }, 70s)) << "no log-time button";
    click(".log-time-button");
    ASSERT_TRUE(test::wait_until([&] { return shows(".log-time-dialog"); }, 5s));
    choose(".log-time-dialog select[name=project]", "proj-website");
    type(".log-time-dialog input[name=hours]", "1.5");
    click(".log-time-dialog .btn-primary");
    ASSERT_TRUE(test::wait_until([&] { return service_.count("POST", "/api/time-entries") == 1; }, 20s));
    json body = service_.requests("POST", "/api/time-entries")[0].json();
    EXPECT_EQ(body["duration"], 5400);
    EXPECT_EQ(body["project_id"], "proj-website");
    EXPECT_TRUE(test::wait_until(
        [&] { return page("done(document.querySelector('.ov-toast-card.success .ov-toast-text')?.textContent);") == "Logged 1h 30m"; },
        10s));
}

}  // namespace
}  // namespace ov
