// Where the time since the last input comes from: the session's kind from its environment, and on Wayland the
// compositor's count over the session bus, asked of the stand-in idle monitor (orvane-fake-idle-monitor) on a
// bus daemon each test starts for itself, so nothing reaches the bus of whoever runs the tests.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/idle_time.h"
#include "platform/session_lock.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using platform::IdleTimeSource;

using Variables = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

// Sets variables for one scope and puts back what the process had, also when an assertion ends the test early.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const Variables& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            apply(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A program whose first line of output the test waits for; sent SIGTERM (and waited for) when it goes.
class Program {
public:
    Program(const std::vector<std::string>& argv, const Variables& environment, bool quiet = false) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDOUT_PIPE | (quiet ? G_SUBPROCESS_FLAGS_STDERR_SILENCE : G_SUBPROCESS_FLAGS_NONE)));
        for (const auto& [name, value] : environment) {
            if (value) g_subprocess_launcher_setenv(launcher, name.c_str(), value->c_str(), TRUE);
            else g_subprocess_launcher_unsetenv(launcher, name.c_str());
        }
        std::vector<const gchar*> args;
        for (const auto& arg : argv) args.push_back(arg.c_str());
        args.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
        g_object_unref(launcher);
        if (!process_) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
            g_error_free(error);
            return;
        }
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        if (gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr)) {
            first_line_ = line;
            g_free(line);
        }
        g_object_unref(lines);
    }
    ~Program() {
        if (process_ && !ended_) stop();
        if (process_) g_object_unref(process_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    const std::string& first_line() const { return first_line_; }
    void signal(int number) { g_subprocess_send_signal(process_, number); }
    // SIGTERM, then the exit status (128 + the signal when a signal ended it).
    int stop() {
        signal(SIGCONT);
        signal(SIGTERM);
        g_subprocess_wait(process_, nullptr, nullptr);
        ended_ = true;
        if (g_subprocess_get_if_signaled(process_)) return 128 + g_subprocess_get_term_sig(process_);
        return g_subprocess_get_exit_status(process_);
    }

private:
    GSubprocess* process_ = nullptr;
    std::string first_line_;
    bool ended_ = false;
};

// A session bus daemon of the test's own; its address stands in for the session's.
class PrivateBus {
public:
    PrivateBus()
        : daemon_({"dbus-daemon", "--config-file=" ORVANE_SESSION_BUS_CONF, "--nofork", "--print-address"}, {},
                  /*quiet=*/true) {}
    const std::string& address() const { return daemon_.first_line(); }

private:
    Program daemon_;
};

// The stand-in idle monitor answering from a file of the test's; owns Mutter's name, or the ScreenSaver's.
class FakeIdleMonitor {
public:
    enum Kind { Mutter, ScreenSaver };
    FakeIdleMonitor(Kind kind, const std::string& idle_file, const std::string& bus)
        : program_(arguments(kind, idle_file), {{"DBUS_SESSION_BUS_ADDRESS", bus}}) {}
    bool ready() const { return program_.first_line() == "ready"; }
    Program& program() { return program_; }

private:
    static std::vector<std::string> arguments(Kind kind, const std::string& idle_file) {
        std::vector<std::string> argv = {ORVANE_FAKE_IDLE_MONITOR_BIN, "--idle-file", idle_file};
        if (kind == ScreenSaver) argv.push_back("--screensaver");
        return argv;
    }
    Program program_;
};

// A socket listening at `path`.
int listen_on(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
        ADD_FAILURE() << "cannot listen on " << path;
    return fd;
}

// A listening socket that takes every connection and closes it at once, counting them: a bus address for code
// that must not ask the bus, which sees a failed connection instead of a hang if it does.
class ConnectionCounter {
public:
    explicit ConnectionCounter(const std::string& path) : fd_(listen_on(path)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, 20) > 0) {
                    int client = ::accept(fd_, nullptr, nullptr);
                    if (client >= 0) ::close(client), ++connections_;
                }
            }
        });
    }
    ~ConnectionCounter() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST(SessionKindTest, WaylandIsNamedByTheSessionTypeOrByADisplay) {
    const std::optional<std::string> unset;
    struct Case {
        std::optional<std::string> session_type;
        std::optional<std::string> wayland_display;
        bool wayland;
    } cases[] = {
        {"wayland", "wayland-0", true}, {"wayland", "", true}, {"wayland", unset, true},
        // A Wayland display that is set and not empty is enough, whatever the session type says.
        {"x11", "wayland-0", true},     {"x11", "", false},    {"x11", unset, false},
        {unset, "wayland-0", true},     {unset, "", false},    {unset, unset, false},
        // Other session types, and an empty one, are not Wayland.
        {"tty", unset, false},          {"", unset, false},
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment({{"XDG_SESSION_TYPE", c.session_type}, {"WAYLAND_DISPLAY", c.wayland_display}});
        EXPECT_EQ(platform::is_wayland_session(), c.wayland)
            << "XDG_SESSION_TYPE=" << c.session_type.value_or("(unset)")
            << " WAYLAND_DISPLAY=" << c.wayland_display.value_or("(unset)");
    }
}

TEST(SessionKindTest, OnX11TheInputFeedIsChosenAndNoSourceAsksTheBus) {
    test::TempDir dir;
    ConnectionCounter bus(dir.file("bus"));
    ScopedEnvironment environment({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("bus")},
                                   {"XDG_SESSION_TYPE", "x11"},
                                   {"WAYLAND_DISPLAY", std::nullopt}});
    std::string why;
    EXPECT_EQ(platform::choose_idle_time_source(&why), IdleTimeSource::InputFeed);
    EXPECT_NE(why.find("input feed"), std::string::npos) << why;
    EXPECT_EQ(platform::choose_idle_time_source(), IdleTimeSource::InputFeed);
    // Neither the feed nor "no source" is the compositor's to answer.
    EXPECT_EQ(platform::compositor_idle_reader(IdleTimeSource::InputFeed)(), std::nullopt);
    EXPECT_EQ(platform::compositor_idle_reader(IdleTimeSource::NoSource)(), std::nullopt);
    std::this_thread::sleep_for(50ms);  // a connection made would be taken by now
    EXPECT_EQ(bus.connections(), 0);
}

TEST(SessionKindTest, WithoutASessionBusWaylandHasNoSource) {
    test::TempDir dir;
    ScopedEnvironment environment({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus-here")},
                                   {"XDG_SESSION_TYPE", "wayland"},
                                   {"WAYLAND_DISPLAY", std::nullopt}});
    std::string why;
    EXPECT_EQ(platform::choose_idle_time_source(&why), IdleTimeSource::NoSource);
    EXPECT_NE(why.find("no session bus"), std::string::npos) << why;
    EXPECT_NE(why.find("idle detection is off"), std::string::npos) << why;
    EXPECT_EQ(platform::compositor_idle_reader(IdleTimeSource::GnomeIdleMonitor)(), std::nullopt);
    EXPECT_EQ(platform::compositor_idle_reader(IdleTimeSource::ScreenSaver)(), std::nullopt);
}

// A Wayland session whose session bus is the test's own.
class CompositorIdleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "the private bus daemon did not start"; }

    std::unique_ptr<FakeIdleMonitor> start(FakeIdleMonitor::Kind kind, const std::string& idle_file) {
        auto monitor = std::make_unique<FakeIdleMonitor>(kind, idle_file, bus_.address());
        EXPECT_TRUE(monitor->ready()) << "the stand-in did not take its name";
        return monitor;
    }

    test::TempDir dir_;
    PrivateBus bus_;
    ScopedEnvironment environment_{{{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                    {"XDG_SESSION_TYPE", "wayland"},
                                    {"WAYLAND_DISPLAY", "wayland-0"}}};
};

TEST_F(CompositorIdleTest, TheFirstInterfaceThatAnswersIsChosen) {
    const std::optional<std::string> absent;   // no stand-in owns the name
    const std::string refusing = "(missing)";  // owned, answers a D-Bus error (GNOME Shell's ScreenSaver)
    struct Case {
        const char* desktop;
        std::optional<std::string> mutter;
        std::optional<std::string> screensaver;
        IdleTimeSource source;
        std::vector<std::string> why;  // what the start-up line names
    } cases[] = {
        {"GNOME", "1500", refusing, IdleTimeSource::GnomeIdleMonitor, {"org.gnome.Mutter.IdleMonitor"}},
        {"GNOME's monitor alone", "1500", absent, IdleTimeSource::GnomeIdleMonitor, {"org.gnome.Mutter.IdleMonitor"}},
        {"both answering", "1500", "2500", IdleTimeSource::GnomeIdleMonitor, {"org.gnome.Mutter.IdleMonitor"}},
        {"KDE", absent, "2500", IdleTimeSource::ScreenSaver, {"org.freedesktop.ScreenSaver"}},
        {"Mutter refusing", refusing, "2500", IdleTimeSource::ScreenSaver, {"org.freedesktop.ScreenSaver"}},
        {"GNOME Shell without the monitor", absent, refusing, IdleTimeSource::NoSource,
         {"org.gnome.Mutter.IdleMonitor", "org.freedesktop.ScreenSaver", "idle detection is off"}},
        {"a screen saver whose count stands at 0", absent, "0", IdleTimeSource::NoSource,
         {"org.freedesktop.ScreenSaver", "0 ms", "idle detection is off"}},
        {"nothing on the bus", absent, absent, IdleTimeSource::NoSource,
         {"org.gnome.Mutter.IdleMonitor", "org.freedesktop.ScreenSaver", "idle detection is off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        std::unique_ptr<FakeIdleMonitor> mutter, screensaver;
        if (c.mutter) {
            if (*c.mutter != refusing) test::write_file(dir_.file("mutter"), *c.mutter);
            mutter = start(FakeIdleMonitor::Mutter, dir_.file(*c.mutter == refusing ? "missing" : "mutter"));
        }
        if (c.screensaver) {
            if (*c.screensaver != refusing) test::write_file(dir_.file("screensaver"), *c.screensaver);
            screensaver =
                start(FakeIdleMonitor::ScreenSaver, dir_.file(*c.screensaver == refusing ? "missing" : "screensaver"));
        }
        std::string why;
        EXPECT_EQ(platform::choose_idle_time_source(&why), c.source);
        for (const auto& part : c.why) EXPECT_NE(why.find(part), std::string::npos) << why;
    }
}

// The tracker looks again while a Wayland session has no source: a monitor that takes its name after the
// first look is found by the next.
TEST_F(CompositorIdleTest, AMonitorThatComesUpAfterTheFirstLookIsFoundByTheNext) {
    platform::IdleSourceChooser choose = platform::idle_time_source_chooser();
    std::string why;
    EXPECT_EQ(choose(&why), IdleTimeSource::NoSource);
    EXPECT_NE(why.find("idle detection is off"), std::string::npos) << why;
    test::write_file(dir_.file("idle"), "1500");
    auto monitor = start(FakeIdleMonitor::Mutter, dir_.file("idle"));
    EXPECT_EQ(choose(&why), IdleTimeSource::GnomeIdleMonitor);
    EXPECT_NE(why.find("org.gnome.Mutter.IdleMonitor"), std::string::npos) << why;
}

TEST_F(CompositorIdleTest, EachCountIsReadAfreshInMilliseconds) {
    const std::optional<std::uint64_t> no_answer;
    struct Case {
        FakeIdleMonitor::Kind kind;
        IdleTimeSource source;
        IdleTimeSource other;
        std::vector<std::pair<std::string, std::optional<std::uint64_t>>> readings;  // the file, then the reading
    } cases[] = {
        // Past 32 bits (seven weeks away) GNOME's count stays whole.
        {FakeIdleMonitor::Mutter, IdleTimeSource::GnomeIdleMonitor, IdleTimeSource::ScreenSaver,
         {{"1234\n", 1234}, {"98765", 98765}, {"5000000000", 5000000000}, {"not a number", no_answer}}},
        // While the member types the count is 0, a reading like any other once the source is chosen.
        {FakeIdleMonitor::ScreenSaver, IdleTimeSource::ScreenSaver, IdleTimeSource::GnomeIdleMonitor,
         {{"4321", 4321}, {"0", 0}, {"600000", 600000}, {"not a number", no_answer}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind == FakeIdleMonitor::Mutter ? "Mutter" : "ScreenSaver");
        test::write_file(dir_.file("idle"), c.readings.front().first);
        auto monitor = start(c.kind, dir_.file("idle"));
        EXPECT_EQ(platform::choose_idle_time_source(), c.source);
        // One reader, one connection, for all of a run's reads.
        platform::CompositorIdleReader read = platform::compositor_idle_reader(c.source);
        for (const auto& [file, reading] : c.readings) {
            test::write_file(dir_.file("idle"), file);
            EXPECT_EQ(read(), reading) << file;
        }
        // The other interface, which nobody owns here, answers nothing rather than this one's count.
        test::write_file(dir_.file("idle"), "1234");
        EXPECT_EQ(platform::compositor_idle_reader(c.other)(), no_answer);
        EXPECT_EQ(monitor->program().stop(), 0);
        EXPECT_EQ(read(), no_answer);
        // A monitor that comes back is read on the same connection.
        auto again = start(c.kind, dir_.file("idle"));
        EXPECT_EQ(read(), 1234u);
    }
}

TEST_F(CompositorIdleTest, ASourceThatHangsIsGivenUpAfterASecond) {
    test::write_file(dir_.file("idle"), "1234");
    auto monitor = start(FakeIdleMonitor::Mutter, dir_.file("idle"));
    monitor->program().signal(SIGSTOP);
    platform::CompositorIdleReader read = platform::compositor_idle_reader(IdleTimeSource::GnomeIdleMonitor);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read(), std::nullopt);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 5s);
    monitor->program().signal(SIGCONT);
    EXPECT_EQ(read(), 1234u);
}

// A socket that takes every connection and never says a word: a bus daemon that hangs.
class MuteBus {
public:
    explicit MuteBus(const std::string& path) : fd_(listen_on(path)) {}
    ~MuteBus() { ::close(fd_); }  // the pending connections go with it
    MuteBus(const MuteBus&) = delete;
    MuteBus& operator=(const MuteBus&) = delete;

private:
    int fd_ = -1;
};

TEST(HungBusTest, NoReadWaitsForABusThatNeverAnswersMuchLongerThanASecond) {
    test::TempDir dir;
    MuteBus bus(dir.file("bus"));
    ScopedEnvironment environment({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("bus")},
                                   {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("bus")},
                                   {"XDG_SESSION_TYPE", "wayland"}});
    platform::CompositorIdleReader idle = platform::compositor_idle_reader(IdleTimeSource::GnomeIdleMonitor);
    platform::LockReader locked = platform::session_lock_reader();
    platform::IdleSourceChooser choose = platform::idle_time_source_chooser();
    struct Case {
        const char* name;
        std::function<void()> read;
    } cases[] = {
        {"choosing the source", [] { EXPECT_EQ(platform::choose_idle_time_source(), IdleTimeSource::NoSource); }},
        {"looking for the source", [&] { EXPECT_EQ(choose(nullptr), IdleTimeSource::NoSource); }},
        {"looking for the source again", [&] { EXPECT_EQ(choose(nullptr), IdleTimeSource::NoSource); }},
        {"the compositor's count", [&] { EXPECT_EQ(idle(), std::nullopt); }},
        // The connection still under way is waited for again, not opened a second time.
        {"the compositor's count again", [&] { EXPECT_EQ(idle(), std::nullopt); }},
        {"the lock", [&] { EXPECT_FALSE(locked()); }},
        {"the lock on a connection of its own", [] { EXPECT_FALSE(platform::is_session_locked()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = std::chrono::steady_clock::now();
        c.read();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    }
}

}  // namespace
}  // namespace ov
