// The bridge as far as it needs no display: which messages count, how they are read and answered, the
// window-shell operations and the page-event scripts.
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include "shell/bridge.h"
#include "shell/capability.h"
#include "shell/page_events.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::shell {
namespace {

using namespace std::chrono_literals;

TEST(BridgeTest, MessagesCountOnlyFromThePageOfWindowMain) {
    struct Case {
        const char* label;
        const char* uri;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "ovpage://localhost/index.html", true},
        {"main", "ovpage://localhost/", true},
        {"main", "ovpage://localhost", true},
        {"main", "ovpage://localhost/settings?x=1#y", true},
        {"other", "ovpage://localhost/index.html", false},
        {"", "ovpage://localhost/index.html", false},
        {"main", "ovpage://localhost.evil.example/index.html", false},
        {"main", "ovpage://localhost:8080/index.html", false},
        {"main", "ovpage://localhost@evil.example/", false},
        {"main", "https://localhost/index.html", false},
        {"main", "http://ovpage.localhost/", false},
        {"main", "about:blank", false},
        {"main", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(message_allowed(c.label, c.uri), c.allowed) << c.label << " " << c.uri;
}

TEST(BridgeTest, MessagesNameACommandOrAShellOperation) {
    auto command = parse_bridge_message(Json::parse(R"({"cmd":"get_status","args":{"a":1}})"));
    ASSERT_TRUE(std::holds_alternative<BridgeMessage>(command));
    EXPECT_EQ(std::get<BridgeMessage>(command).kind, BridgeMessage::Kind::Command);
    EXPECT_EQ(std::get<BridgeMessage>(command).name, "get_status");
    EXPECT_EQ(std::get<BridgeMessage>(command).args, Json::parse(R"({"a":1})"));

    auto shell = parse_bridge_message(Json::parse(R"({"shell":"window:minimize","args":null})"));
    ASSERT_TRUE(std::holds_alternative<BridgeMessage>(shell));
    EXPECT_EQ(std::get<BridgeMessage>(shell).kind, BridgeMessage::Kind::Shell);
    EXPECT_EQ(std::get<BridgeMessage>(shell).args, Json::object());

    for (const char* bad : {R"("get_status")", R"({})", R"({"cmd":1})", R"({"cmd":"a","shell":"b"})",
                            R"({"cmd":"get_status","args":[1]})", R"({"cmd":"get_status","args":"x"})"})
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_bridge_message(Json::parse(bad)))) << bad;
}

TEST(BridgeTest, AnswersAreWrappedInTheEnvelope) {
    Json record;
    record["success"] = true;
    record["error"] = "x";
    EXPECT_EQ(envelope(Outcome::resolve(record)).dump(), R"({"ok":true,"value":{"success":true,"error":"x"}})");
    EXPECT_EQ(envelope(Outcome::resolve(nullptr)).dump(), R"({"ok":true,"value":null})");
    EXPECT_EQ(envelope(Outcome::reject("No log file yet")).dump(), R"({"ok":false,"error":"No log file yet"})");
}

TEST(BridgeTest, ShellErrorsNameTheCommandAndKey) {
    EXPECT_EQ(command_not_found_error("nope"), "command nope not found");
    EXPECT_EQ(argument_error("start_task_session", "taskId", "missing required key"),
              "invalid args `taskId` for command `start_task_session`: missing required key");
    EXPECT_NE(state_error("set_tray_status", "TrayItems").find("`set_tray_status`"), std::string::npos);
}

TEST(CapabilityTest, GrantsItsOperationsToWindowMainOnly) {
    PageCapability capability = default_page_capability();
    EXPECT_EQ(capability.operations.size(), 126u);
    EXPECT_EQ(std::set<std::string_view>(capability.operations.begin(), capability.operations.end()).size(), 126u);
    for (const char* allowed : {"window:start-dragging", "window:minimize", "window:hide", "updater:check",
                                "process:restart", "notification:notify", "opener:open-url", "autostart:enable"})
        EXPECT_TRUE(operation_allowed(capability, "main", allowed)) << allowed;
    for (const char* refused : {"global-shortcut:register", "deep-link:get-current", "opener:open-path",
                                "window:set-size", "window:maximize", "webview:close", "Window:minimize", ""})
        EXPECT_FALSE(operation_allowed(capability, "main", refused)) << refused;
    EXPECT_FALSE(operation_allowed(capability, "settings", "window:minimize"));
}

class ShellOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ops.minimize = [&](const std::string& label) { done.push_back("minimize " + label); return std::optional<std::string>(); };
        ops.hide = [&](const std::string& label) { done.push_back("hide " + label); return std::optional<std::string>(); };
        ops.start_dragging = [&](const std::string& label) {
            done.push_back("drag " + label);
            return std::optional<std::string>();
        };
    }
    Outcome run(const std::string& label, const std::string& op, Json args = Json::object()) {
        return run_shell_operation(capability, ops, label, op, args);
    }
    PageCapability capability = default_page_capability();
    WindowOps ops;
    std::vector<std::string> done;
};

TEST_F(ShellOperationTest, UsedOperationsWorkOthersAreUnsupportedOrRefused) {
    EXPECT_TRUE(run("main", "window:start-dragging").ok);
    EXPECT_TRUE(run("main", "window:minimize").ok);
    EXPECT_TRUE(run("main", "window:hide").ok);
    EXPECT_EQ(done, (std::vector<std::string>{"drag main", "minimize main", "hide main"}));
    EXPECT_EQ(run("main", "notification:is-permission-granted").value, true);
    EXPECT_EQ(run("main", "notification:request-permission").value, "granted");

    auto unsupported = run("main", "updater:check");
    EXPECT_FALSE(unsupported.ok);
    EXPECT_EQ(unsupported.value, "updater:check is not supported by this window shell");

    done.clear();
    for (auto [label, op] : {std::pair{"main", "global-shortcut:register"}, {"main", "deep-link:get-current"},
                             {"other", "window:minimize"}}) {
        auto refused = run(label, op);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, format("{} not allowed on window {}", op, label));
    }
    EXPECT_TRUE(done.empty());
}

TEST_F(ShellOperationTest, NotifyShowsTheTitleAndBodyTheNotificationPluginIsGiven) {
    std::optional<std::string> failure;
    ops.notify = [&](const std::string& title, const std::string& body) {
        done.push_back(title + " | " + body);
        return failure;
    };
    EXPECT_TRUE(run("main", "notification:notify", {{"title", "Task limit reached"}, {"body", "Daily allowance used up"}}).ok);
    EXPECT_TRUE(run("main", "notification:notify", {{"title", "Timer stopped"}, {"body", nullptr}}).ok);
    EXPECT_TRUE(run("main", "notification:notify", {{"title", "Still working?"}}).ok);
    EXPECT_EQ(done, (std::vector<std::string>{"Task limit reached | Daily allowance used up", "Timer stopped | ",
                                              "Still working? | "}));

    // Read before anything is shown: a title that is not a text, a body that is not one.
    done.clear();
    for (Json args : {Json::object(), Json{{"title", 7}}, Json{{"title", "a"}, {"body", Json::array()}}}) {
        auto refused = run("main", "notification:notify", args);
        EXPECT_FALSE(refused.ok) << args.dump();
        EXPECT_NE(refused.value.get<std::string>().find("invalid args"), std::string::npos) << refused.value.dump();
    }
    EXPECT_TRUE(done.empty());

    // The desktop could not show it: the page hears why.
    failure = "org.freedesktop.DBus.Error.ServiceUnknown";
    auto failed = run("main", "notification:notify", {{"title", "a"}, {"body", "b"}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "org.freedesktop.DBus.Error.ServiceUnknown");
    ops.notify = nullptr;
    EXPECT_EQ(run("main", "notification:notify", {{"title", "a"}}).value,
              "notification:notify is not supported by this window shell");
    EXPECT_FALSE(run("other", "notification:notify", {{"title", "a"}}).ok);
}

TEST_F(ShellOperationTest, OpenUrlTakesWebMailAndTelephoneLinksOnly) {
    test::TempDir dir;
    std::string record = dir.file("opened.txt");
    test::write_file(dir.file("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + record + "\n");
    ASSERT_EQ(::chmod(dir.file("xdg-open").c_str(), 0755), 0);
    std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "http://", "ftp://x"})
        EXPECT_FALSE(run("main", "opener:open-url", {{"url", refused}}).ok) << refused;
    EXPECT_FALSE(run("main", "opener:open-url", Json::object()).ok);
    EXPECT_TRUE(run("main", "opener:open-url", {{"url", "mailto:team@orvane.app"}}).ok);
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(record) == "mailto:team@orvane.app\n"; }, 5s));
    ::setenv("PATH", path.c_str(), 1);
}

TEST(PageEventsTest, TextsBecomeJsonStringsAndLiveMessagesAndLandedActionsStayObjects) {
    EXPECT_EQ(*page_event_script_for(PageEvent::Status, "Say \"hi\" \\ now\n</script>"),
              R"(window.dispatchEvent(new CustomEvent('ov-status', { detail: "Say \"hi\" \\ now\n</script>" }));)");
    EXPECT_EQ(*page_event_script_for(PageEvent::Warning, "Keychain locked"),
              R"(window.dispatchEvent(new CustomEvent('ov-warning', { detail: "Keychain locked" }));)");
    EXPECT_EQ(*page_event_script_for(PageEvent::LiveChanged, R"( {"type":"changed", "resource" : "tasks"} )"),
              R"(window.dispatchEvent(new CustomEvent('ov-live-changed', { detail: {"type":"changed","resource":"tasks"} }));)");
    EXPECT_EQ(*page_event_script_for(PageEvent::SessionAction, R"({"open":true, "paused":false})"),
              R"(window.dispatchEvent(new CustomEvent('ov-session-action', { detail: {"open":true,"paused":false} }));)");
    // Never pasted raw: a message that is not JSON would run as script.
    for (PageEvent json_event : {PageEvent::LiveChanged, PageEvent::SessionAction}) {
        EXPECT_FALSE(page_event_script_for(json_event, "1); alert(document.cookie"));
        EXPECT_FALSE(page_event_script_for(json_event, ""));
    }
    EXPECT_EQ(*page_event_script_for(PageEvent::Status, std::string("bad \xff byte")),
              "window.dispatchEvent(new CustomEvent('ov-status', { detail: \"bad \xEF\xBF\xBD byte\" }));");
}

}  // namespace
}  // namespace ov::shell
