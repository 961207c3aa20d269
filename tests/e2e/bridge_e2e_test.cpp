// The real program driven through WebKitWebDriver under its own Xvfb: window "main", its page under the
// security policy, and the agent's commands called through window.webkit.messageHandlers.ov.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <httplib.h>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

class BridgeE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = std::make_unique<test::XvfbDisplay>();
        home_ = std::make_unique<test::TempDir>();
        // A stand-in system opener, so open_web_app starts no browser: it records what it was given.
        test::write_file(home_->file("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + home_->file("opened.txt") + "\n");
        ::chmod(home_->file("xdg-open").c_str(), 0755);
        // No automatic browser sign-in: the commands below expect a signed-out agent that stays so.
        test::write_preferences_without_auto_sign_in(home_->path());

        auto env = test::base_environment();
        env["HOME"] = home_->path();
        env["DISPLAY"] = display_->name();
        env["PATH"] = home_->path() + ":" + env["PATH"];
        env["NO_AT_BRIDGE"] = "1";
        env["OV_AUTH_PORT"] = "0";
        env["OV_WEB_URL"] = "https://web.example";
        session_ = std::make_unique<test::WebDriverSession>(ORVANE_AGENT_BIN, env, home_->file("driver.txt"));
        ASSERT_TRUE(session_->ok()) << "no WebDriver session";
        EXPECT_EQ(session_->capabilities()["browserName"], "Orvane Agent");
        EXPECT_EQ(session_->capabilities()["browserVersion"], "1.0.3");
    }

    static void TearDownTestSuite() {
        session_.reset();
        home_.reset();
        display_.reset();
    }

    static json page(const std::string& script, const json& args = json::array()) { return session_->page(script, args); }
    static json invoke(const json& message) { return session_->invoke(message); }

    static std::unique_ptr<test::XvfbDisplay> display_;
    static std::unique_ptr<test::TempDir> home_;
    static std::unique_ptr<test::WebDriverSession> session_;
};

std::unique_ptr<test::XvfbDisplay> BridgeE2eTest::display_;
std::unique_ptr<test::TempDir> BridgeE2eTest::home_;
std::unique_ptr<test::WebDriverSession> BridgeE2eTest::session_;

TEST_F(BridgeE2eTest, WindowMainIsFramelessAtItsSize) {
    json rect = session_->get(session_->path() + "/window/rect")["value"];
    EXPECT_EQ(rect["width"], 1100);
    EXPECT_EQ(rect["height"], 750);

    // Motif hints: flags, functions, decorations; decorations 0 means no frame and no title bar.
    std::string hints = run_command("DISPLAY=" + display_->name() + " xprop -name 'Orvane Agent' _MOTIF_WM_HINTS");
    EXPECT_NE(hints.find("= 0x3, 0x13, 0x0,"), std::string::npos) << hints;
    std::string size = run_command("DISPLAY=" + display_->name() + " xprop -name 'Orvane Agent' WM_NORMAL_HINTS");
    EXPECT_NE(size.find("minimum size: 1100 by 750"), std::string::npos) << size;
    EXPECT_NE(size.find("maximum size: 1100 by 750"), std::string::npos) << size;
}

TEST_F(BridgeE2eTest, PageLoadsUnderItsPolicyWithTheBundleDigest) {
    json loaded = page(R"(
        let policy = null;
        document.addEventListener('securitypolicyviolation', (e) => { policy = e.originalPolicy; });
        const inline = document.createElement('script');
        inline.textContent = 'window.inlineRan = true;';
        document.head.appendChild(inline);
        const bundle = document.querySelector('script[type=module]').src;
        fetch(bundle).then((r) => r.arrayBuffer()).then((buffer) => {
          let text = '';
          for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
          done({url: location.href, title: document.title, inlineRan: window.inlineRan === true, policy, bundle,
                bytes: btoa(text)});
        });)");
    EXPECT_EQ(loaded["url"], "ovpage://localhost/index.html");
    EXPECT_EQ(loaded["title"], "Orvane | Desktop Agent");
    EXPECT_EQ(loaded["inlineRan"], false) << "an inline script is blocked by the policy";

    std::string b64 = loaded["bytes"];
    std::string bytes(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    ASSERT_GT(n, 0);
    bytes.resize(static_cast<std::size_t>(n) - std::count(b64.end() - 2, b64.end(), '='));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string digest_b64(64, '\0');
    digest_b64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(digest_b64.data()), digest, static_cast<int>(length))));
    ASSERT_TRUE(loaded["policy"].is_string()) << loaded.dump().substr(0, 400);
    EXPECT_NE(loaded["policy"].get<std::string>().find("script-src 'self' 'sha256-" + digest_b64 + "'"),
              std::string::npos)
        << loaded["policy"];
}

TEST_F(BridgeE2eTest, CommandsAnswerWithTheEnvelope) {
    EXPECT_EQ(invoke({{"cmd", "get_version"}, {"args", json::object()}}), (json{{"ok", true}, {"value", "1.0.3"}}));
    EXPECT_EQ(invoke({{"cmd", "get_status"}}), (json{{"ok", true}, {"value", "Not signed in"}}));
    EXPECT_EQ(invoke({{"cmd", "get_Version"}}), (json{{"ok", false}, {"error", "command get_Version not found"}}));
    // The tray is built by the setup step, so TrayItems is there for the page.
    EXPECT_EQ(invoke({{"cmd", "set_tray_status"},
                      {"args", {{"label", "x"}, {"tracking", "true"}, {"paused", false}, {"sessionOpen", false}}}}),
              (json{{"ok", false},
                    {"error", "invalid args `tracking` for command `set_tray_status`: expected a boolean, found string"}}));
    EXPECT_EQ(invoke({{"cmd", "set_tray_status"},
                      {"args", {{"label", "Tracking"}, {"tracking", true}, {"paused", false}, {"sessionOpen", true}}}}),
              (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(invoke({{"cmd", "start_task_session"}, {"args", {{"taskId", nullptr}}}}),
              (json{{"ok", false},
                    {"error", "invalid args `taskId` for command `start_task_session`: expected a string, found null"}}));
    EXPECT_EQ(invoke({{"shell", "global-shortcut:register"}}),
              (json{{"ok", false}, {"error", "global-shortcut:register not allowed on window main"}}));

    EXPECT_EQ(invoke({{"cmd", "open_web_app"}}), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(test::wait_until([] { return test::read_file(home_->file("opened.txt")) == "https://web.example\n"; }, 5s));
}

TEST_F(BridgeE2eTest, EveryCommandOfTheTableIsRouted) {
    json names = json::array();
    for (const auto& spec : command_table())
        if (spec.name != "close_window" && spec.name != "minimize_current" && spec.name != "open_web_app")
            names.push_back(std::string(spec.name));
    json answers = page(R"(
        Promise.all(arguments[0].map((cmd) => window.webkit.messageHandlers.ov.postMessage({cmd, args: {}})))
          .then(done, (e) => done(String(e)));)",
                        json::array({names}));
    ASSERT_TRUE(answers.is_array()) << answers.dump();
    ASSERT_EQ(answers.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const json& answer = answers[i];
        std::string name = names[i];
        ASSERT_TRUE(answer.is_object() && answer["ok"].is_boolean()) << name << ": " << answer.dump();
        if (answer["ok"]) continue;
        std::string error = answer["error"];
        EXPECT_EQ(error.find("not found"), std::string::npos) << name << ": " << error;
        if (error == "Not signed in") continue;  // the body ran: the two list commands reject on their own
        EXPECT_NE(error.find(name), std::string::npos) << "the rejection names the command: " << error;
    }
}

TEST_F(BridgeE2eTest, SessionCommandsAnswerWhileNobodyIsSignedIn) {
    EXPECT_EQ(invoke({{"cmd", "get_session"}}),
              (json{{"ok", true},
                    {"value", {{"id", nullptr}, {"status", "stopped"}, {"taskId", nullptr}, {"taskTitle", nullptr},
                               {"projectId", nullptr}, {"idleStage", 0}, {"activeSeconds", 0}, {"idleSeconds", 0},
                               {"timerCapped", false}, {"budgetCapped", false}}}}));
    EXPECT_EQ(invoke({{"cmd", "start_task_session"}, {"args", {{"taskId", "task-1"}}}}),
              (json{{"ok", true},
                    {"value", {{"success", false},
                               {"error", "Could not verify the monitoring notice — check your connection and try again."}}}}));
    EXPECT_EQ(invoke({{"cmd", "pause_session"}}),
              (json{{"ok", true}, {"value", {{"success", false}, {"error", "No active session"}}}}));
    EXPECT_EQ(invoke({{"cmd", "is_session_paused"}}), (json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(invoke({{"cmd", "get_monitoring_notice"}}), (json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(BridgeE2eTest, WindowCommandsMinimizeAndHideWindowMain) {
    EXPECT_EQ(invoke({{"cmd", "minimize_current"}}), (json{{"ok", true}, {"value", nullptr}}));
    // Closing to the tray is on by default and the agent keeps running; with no tray host on this display the
    // window is minimized rather than hidden, so it stays mapped (no window manager acts on the request).
    EXPECT_EQ(invoke({{"cmd", "close_window"}}), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(test::wait_until(
        [] {
            return test::read_file(home_->path() + "/.orvane/agent.log")
                       .find("No tray host shows the tray icon: minimizing the window instead of hiding it") !=
                   std::string::npos;
        },
        5s));
    std::string info = run_command("DISPLAY=" + display_->name() + " xwininfo -name 'Orvane Agent'");
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    EXPECT_EQ(invoke({{"cmd", "get_version"}}), (json{{"ok", true}, {"value", "1.0.3"}}));
}

}  // namespace
}  // namespace ov
