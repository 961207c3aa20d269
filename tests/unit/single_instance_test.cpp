// One agent per user through the rendezvous folder: hand-over of a later start, a socket left by a crash,
// a running agent that does not answer, peers of another user, and which folder is fit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/single_instance.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::shell {
namespace {

using namespace std::chrono_literals;

struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SecondStart> starts;

    void add(SecondStart start) {
        std::lock_guard lock(mutex);
        starts.push_back(std::move(start));
        changed.notify_all();
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return starts.size() >= count; });
    }
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ::chmod(dir.path().c_str(), 0700); }
    test::LogCapture log;
    test::TempDir dir;
};

TEST_F(SingleInstanceTest, LaterStartsHandOverTheirArgumentsAndWorkingFolder) {
    auto first = claim_single_instance(dir.path(), "com.orvane.agent", {{}, "/"});
    ASSERT_TRUE(std::holds_alternative<InstanceListener>(first));
    auto listener = std::get<InstanceListener>(first);
    struct stat st{};
    ASSERT_EQ(::stat(listener.socket_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Received received;
    ASSERT_TRUE(serve_second_starts(listener, [&](SecondStart s) { received.add(std::move(s)); }));
    for (int i = 0; i < 2; ++i) {
        SecondStart me{{"orvane://open", "x y", std::to_string(i)}, "/home/member"};
        auto later = claim_single_instance(dir.path(), "com.orvane.agent", me);
        EXPECT_TRUE(std::holds_alternative<HandedOver>(later));
    }
    ASSERT_TRUE(received.wait_for(2));
    EXPECT_EQ(received.starts[1].args, (std::vector<std::string>{"orvane://open", "x y", "1"}));
    EXPECT_EQ(received.starts[1].working_folder, "/home/member");
    ::close(listener.listen_fd);
    ::close(listener.lock_fd);
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedAgentIsReplaced) {
    std::string socket_path = dir.file("com.orvane.agent.sock");
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // the file stays, nobody listens, the lock is free

    auto claimed = claim_single_instance(dir.path(), "com.orvane.agent", {{}, "/"});
    ASSERT_TRUE(std::holds_alternative<InstanceListener>(claimed)) << std::get<std::string>(claimed);
    auto listener = std::get<InstanceListener>(claimed);
    ::close(listener.listen_fd);
    ::close(listener.lock_fd);
}

TEST_F(SingleInstanceTest, RunningAgentThatDoesNotAnswerIsAnErrorNotASecondAgent) {
    int lock = ::open(dir.file("com.orvane.agent.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto started = std::chrono::steady_clock::now();
    auto claimed = claim_single_instance(dir.path(), "com.orvane.agent", {{}, "/"});
    ASSERT_TRUE(std::holds_alternative<NoAnswer>(claimed));
    EXPECT_NE(std::get<NoAnswer>(claimed).error.find("does not answer"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ::close(lock);
}

// Failures of the rendezvous itself say nothing about another agent: they are told apart from NoAnswer so
// that the start can run without the check instead of refusing to run at all.
TEST_F(SingleInstanceTest, RendezvousThatCannotBeSetUpIsNotMistakenForASilentAgent) {
    struct Case {
        const char* name;
        std::function<std::string(test::TempDir&)> prepare;  // answers the folder to claim in
        const char* error;
    };
    const std::vector<Case> cases = {
        {"socket path of 108 bytes",
         [](test::TempDir& d) {
             std::string folder = d.path() + "/" + std::string(107 - d.path().size() - 1 - 22 + 1, 'r');
             EXPECT_EQ(create_dirs(folder, 0700), std::nullopt);
             return folder;
         },
         "socket path too long"},
        {"lock file is a folder",
         [](test::TempDir& d) {
             EXPECT_EQ(create_dirs(d.file("com.orvane.agent.lock"), 0700), std::nullopt);
             return d.path();
         },
         "com.orvane.agent.lock: "},
        {"lock file is a link",
         [](test::TempDir& d) {
             EXPECT_EQ(::symlink("/dev/null", d.file("com.orvane.agent.lock").c_str()), 0);
             return d.path();
         },
         "com.orvane.agent.lock: "},
        {"socket can't be bound",
         [](test::TempDir& d) {
             // A folder in the socket's place survives the unlink of a stale socket, so the bind fails.
             EXPECT_EQ(create_dirs(d.file("com.orvane.agent.sock"), 0700), std::nullopt);
             return d.path();
         },
         "com.orvane.agent.sock: "},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        std::string folder = c.prepare(d);
        auto claimed = claim_single_instance(folder, "com.orvane.agent", {{}, "/"});
        ASSERT_TRUE(std::holds_alternative<std::string>(claimed)) << c.name;
        EXPECT_NE(std::get<std::string>(claimed).find(c.error), std::string::npos) << c.name << ": "
                                                                                     << std::get<std::string>(claimed);
        int lock = ::open(d.file("com.orvane.agent.lock").c_str(), O_RDWR | O_NOFOLLOW);
        if (lock >= 0) {
            EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << c.name << ": the lock is not kept";
            ::close(lock);
        }
    }
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsNotHeard) {
    auto claimed = claim_single_instance(dir.path(), "com.orvane.agent", {{}, "/"});
    ASSERT_TRUE(std::holds_alternative<InstanceListener>(claimed));
    auto listener = std::get<InstanceListener>(claimed);
    Received received;
    ASSERT_TRUE(serve_second_starts(listener, [&](SecondStart s) { received.add(std::move(s)); }));
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Open the way for the other user so that only the peer check stands between it and the agent.
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(listener.socket_path.c_str(), 0666);

    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::copy(listener.socket_path.begin(), listener.socket_path.end(), address.sun_path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const char message[] = "{\"args\":[\"orvane://open\"],\"cwd\":\"/\"}\n";
        if (::send(fd, message, sizeof message - 1, MSG_NOSIGNAL) < 0) ::_exit(0);
        char reply[8];
        ::_exit(::recv(fd, reply, sizeof reply, 0) > 0 ? 4 : 0);  // closed without an answer
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's start was answered";
    EXPECT_FALSE(received.wait_for(1));
    EXPECT_TRUE(log.contains("Refused a start hand-over from user 65534")) << log.text();
    ::close(listener.listen_fd);
    ::close(listener.lock_fd);
}

TEST_F(SingleInstanceTest, RuntimeFolderIsUsedOnlyWhenPrivate) {
    std::string fallback = format("/tmp/orvane-agent-{}", static_cast<unsigned long>(::geteuid()));
    EXPECT_EQ(rendezvous_folder(dir.path()).path, dir.path());
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(rendezvous_folder(dir.path()).path, fallback) << "open to others";
    EXPECT_EQ(rendezvous_folder(std::string("relative/run")).path, fallback);
    EXPECT_EQ(rendezvous_folder(std::nullopt).path, fallback);
    struct stat st{};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, RuntimeFolderThatIsALinkIsNotFollowed) {
    // A link in the runtime folder's place is never followed.
    std::string target = dir.file("elsewhere");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), dir.file("run").c_str()), 0);
    auto folder = rendezvous_folder(dir.file("run"));
    EXPECT_NE(folder.path, dir.file("run"));
}

}  // namespace
}  // namespace ov::shell
