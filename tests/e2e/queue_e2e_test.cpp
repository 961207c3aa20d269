// The real program, signed in from the desktop keychain, sends the offline queue an earlier run left behind
// at its first tick, in file order. Runs under with-keyring.sh: a private session bus with an unlocked
// gnome-keyring.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "queue.h"
#include "support/fake_service.h"
#include "support/keychain_sign_in.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

TEST(QueueE2eTest, AQueueFromAnEarlierRunGoesOutAtTheFirstTickInFileOrder) {
    test::XvfbDisplay display;
    test::TempDir home;
    test::FakeService fake;
    std::string member = fake.add_member({.email = "demo@orvane.test", .password = "orvane-demo"}).id;
    ASSERT_TRUE(test::store_keychain_sign_in(fake, member));

    ASSERT_FALSE(create_dirs(home.path() + "/.orvane", 0700));
    std::string queue_file = home.path() + "/.orvane/pending-events.jsonl";
    std::string lines;
    for (const char* title : {"first", "second", "third"})
        lines += queue::batch_line({"session-old", {capture::UrlEvent{"https://a.test/", title, 15}}, member, 0}) + "\n";
    test::write_file(queue_file, lines);

    auto env = test::agent_environment(home.path(), display.name(), fake.url());
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* v = std::getenv(name)) env[name] = v;
    test::write_preferences_without_auto_sign_in(home.path());
    test::ChildProcess agent({ORVANE_AGENT_BIN}, env, home.file("agent-stderr.txt"));

    EXPECT_TRUE(test::wait_until([&] { return fake.received_events(member).size() == 3; }, 30s))
        << test::read_file(home.path() + "/.orvane/agent.log");
    auto received = fake.received_events(member);
    ASSERT_EQ(received.size(), 3u);
    std::vector<std::string> titles;
    for (const auto& batch : received) {
        EXPECT_EQ(batch.session_id, "session-old");
        titles.push_back(batch.events.at(0).at("pageTitle"));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(test::wait_until([&] { return !path_exists(queue_file); }, 5s));
    EXPECT_NE(test::read_file(home.path() + "/.orvane/agent.log")
                  .find("INFO  orvane_agent_lib::queue] Flushed 3 queued offline batch(es) to the server"),
              std::string::npos);

    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(10s), 0);
}

}  // namespace
}  // namespace ov
