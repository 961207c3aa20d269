// The real program, signed in from the desktop keychain, counting a session the web app opened on a
// 2560 × 1600 display: the front window (a helper window under the process name "firefox-esr") goes out as
// app slices with the service's label and, through an address script, as url slices; a screenshot of the
// display goes out scaled to 1280 wide. Runs under with-keyring.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_service.h"
#include "support/keychain_sign_in.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// The width a baseline JPEG declares in its frame header; 0 when there is none.
unsigned jpeg_width(const std::string& data_url) {
    const std::string prefix = "data:image/jpeg;base64,";
    if (!data_url.starts_with(prefix)) return 0;
    std::string text = data_url.substr(prefix.size());
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    auto bytes = base64_url_decode(text, true);
    if (!bytes) return 0;
    const auto& b = *bytes;
    for (std::size_t i = 2; i + 9 < b.size(); ++i)
        if (static_cast<unsigned char>(b[i]) == 0xFF && static_cast<unsigned char>(b[i + 1]) == 0xC0)
            return static_cast<unsigned char>(b[i + 7]) << 8 | static_cast<unsigned char>(b[i + 8]);
    return 0;
}

TEST(CaptureE2eTest, SlicesAndAScreenshotOfTheTrackedSession) {
    test::XvfbDisplay display("2560x1600x24");
    test::TempDir home;
    test::FakeService fake;
    std::string member = test::tracked_firefox_member(fake);
    ASSERT_FALSE(member.empty());

    // The development tree's scripts come first: an address script of the test's own.
    std::filesystem::create_directories(home.file("tree/agent"));
    std::filesystem::create_directories(home.file("tree/scripts"));
    test::write_file(home.file("tree/scripts/get-browser-url-linux.sh"),
                     "[ \"$1\" = \"\" ] && [ \"$2\" = firefox-esr ] && printf '  https://example.com/docs\\n'\n");
    // The helper window under the browser's process name, active on the display.
    std::string browser = home.file("firefox-esr");
    std::filesystem::copy_file(ORVANE_X_WINDOW_BIN, browser);
    ::chmod(browser.c_str(), 0755);
    auto window = std::make_unique<test::ActiveWindow>(
        browser, std::vector<std::string>{"--name", "Docs - Mozilla Firefox", "--class", "Navigator", "firefox-esr"},
        display.name());

    auto env = test::agent_environment(home.path(), display.name(), fake.url());
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* v = std::getenv(name)) env[name] = v;
    env["OV_DEV_DIR"] = home.file("tree/agent");
    test::write_preferences_without_auto_sign_in(home.path());
    std::string log_file = home.path() + "/.orvane/agent.log";
    test::ChildProcess agent({ORVANE_AGENT_BIN}, env, home.file("agent-stderr.txt"));

    auto events = [&] {
        std::vector<nlohmann::json> out;
        for (const auto& batch : fake.received_events(member))
            for (const auto& e : batch.events) out.push_back(e);
        return out;
    };
    auto has = [&](const std::string& type) {
        for (const auto& e : events())
            if (e.value("type", "") == type) return true;
        return false;
    };
    bool arrived = test::wait_until([&] { return has("url") && has("screenshot"); }, 90s);
    agent.signal(SIGTERM);
    agent.wait(15s);
    window.reset();
    ASSERT_TRUE(arrived) << test::read_file(log_file);
    auto seen = events();
    auto app = std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.value("type", "") == "app"; });
    ASSERT_NE(app, seen.end());
    EXPECT_EQ((*app)["appName"], "Firefox");
    EXPECT_EQ((*app)["pageTitle"], "Docs - Mozilla Firefox");
    auto url = std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.value("type", "") == "url"; });
    EXPECT_GT(url, app) << "the address follows its app event";
    EXPECT_EQ((*url)["url"], "https://example.com/docs");
    for (const auto& e : seen)
        if (e.value("type", "") == "screenshot") {
            EXPECT_EQ(jpeg_width(e.value("imageData", "")), 1280u);
            EXPECT_EQ(e["appName"], "Firefox");
        }

}

}  // namespace
}  // namespace ov
