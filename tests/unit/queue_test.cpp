// The offline queue on real files: appends and the cap, the flush with an injected uploader, refused batches
// set aside, the account rules, what a kill leaves behind, and the tracker tick that flushes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/tracker.h"
#include "client/id_token.h"
#include "queue.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace ov::queue {
namespace {

using client::UploadOutcome;
using namespace std::chrono_literals;

capture::ActivityEvent url_event(const std::string& title) { return capture::UrlEvent{"https://a.test/", title, 15}; }

std::string line_of(const std::string& session, const std::string& title, const std::string& account = "",
                    std::uint64_t refusals = 0) {
    return batch_line({session, {url_event(title)}, account, refusals});
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = test::read_file(path), line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

unsigned mode_of(const std::string& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return s.st_mode & 0777;
}

std::size_t files_in(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

ino_t inode_of(const std::string& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return s.st_ino;
}

// The title of a batch's first event: the tests name their batches by it.
std::string title_of(const std::vector<capture::ActivityEvent>& events) {
    return std::get<capture::UrlEvent>(events.at(0)).page_title;
}

struct QueueTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<agent::AgentController> controller = std::make_shared<agent::AgentController>();
    std::vector<std::string> sent;  // titles, in the order the uploader saw them
    std::vector<UploadOutcome> answers;  // answered in turn; Sent once they run out

    void SetUp() override {
        controller->queue_file = dir.file("pending-events.jsonl");
        controller->api_client = test::api_client_for("http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1");
    }

    BatchSender uploader() {
        return [this](client::ApiClient&, const std::string&, const std::vector<capture::ActivityEvent>& events) {
            sent.push_back(title_of(events));
            if (answers.empty()) return UploadOutcome::Sent;
            UploadOutcome next = answers.front();
            answers.erase(answers.begin());
            return next;
        };
    }

    void flush() { flush_offline_queue(*controller, uploader()); }
    void write_queue(const std::vector<std::string>& lines) { test::write_file(controller->queue_file, joined(lines)); }
    std::string rejected() const { return set_aside_path(controller->queue_file); }
};

TEST_F(QueueTest, BatchLinesReadBackAndTheNewMembersComeLastOnlyWhenSet) {
    EXPECT_EQ(line_of("s1", "A"),
              R"({"session_id":"s1","events":[{"type":"url","url":"https://a.test/","pageTitle":"A","durationSeconds":15}]})");
    EXPECT_EQ(line_of("s1", "A", "u1", 2),
              R"({"session_id":"s1","events":[{"type":"url","url":"https://a.test/","pageTitle":"A","durationSeconds":15}],"account_id":"u1","refusals":2})");
    auto read = read_batch_line(" " + line_of("s1", "A", "u1", 2) + "\r\t");
    ASSERT_TRUE(std::holds_alternative<QueuedBatch>(read));
    const auto& batch = std::get<QueuedBatch>(read);
    EXPECT_EQ(batch.session_id, "s1");
    EXPECT_EQ(batch.account_id, "u1");
    EXPECT_EQ(batch.refusals, 2u);
    EXPECT_EQ(title_of(batch.events), "A");

    for (std::string bad : {std::string(R"({"events":[]})"), std::string(R"({"session_id":"s","events":{}})"),
                            std::string(R"({"session_id":"s","session_id":"t","events":[]})"),
                            std::string(R"({"session_id":"s","events":[{"type":"url"}]})"),
                            std::string(R"({"session_id":"s","events":[],"refusals":-1})"),
                            std::string(R"({"session_id":"s","events":[]} {})"),
                            std::string(R"({"session_id":"s","events":[]})") + '\0' + " {}", std::string("")})
        EXPECT_TRUE(std::holds_alternative<std::string>(read_batch_line(bad))) << bad;
}

TEST_F(QueueTest, AppendingAtTheCapDropsTheOldest) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 2000; ++i) lines.push_back(line_of("s", std::to_string(i)));
    write_queue(lines);
    controller->queued_batches = 2000;
    test::LogCapture log;
    queue_batch(*controller, "s", url_event("new"));
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::queue] Offline queue full, dropping 1 oldest batch(es)"));
    auto now = lines_of(controller->queue_file);
    ASSERT_EQ(now.size(), 2000u);
    EXPECT_EQ(now.front(), line_of("s", "2"));
    EXPECT_EQ(now[1998], line_of("s", "2000"));
    EXPECT_EQ(now.back(), line_of("s", "new"));
    EXPECT_EQ(controller->queued_batches, 2000u);
}

TEST_F(QueueTest, ACounterAheadOfTheFileIsCorrectedWithoutDropping) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 10; ++i) lines.push_back(line_of("s", std::to_string(i)));
    write_queue(lines);
    controller->queued_batches = 2000;
    test::LogCapture log;
    queue_batch(*controller, "s", url_event("new"));
    EXPECT_EQ(controller->queued_batches, 11u);
    EXPECT_EQ(lines_of(controller->queue_file).size(), 11u);
    EXPECT_EQ(log.text(), "");
}

TEST_F(QueueTest, AppendsAreOwnerOnlyAndCarryTheControllersAccount) {
    ::umask(022);
    controller->account_id = "u1";
    queue_batch(*controller, "s", url_event("A"));
    EXPECT_EQ(mode_of(controller->queue_file), 0600u);
    EXPECT_EQ(test::read_file(controller->queue_file), line_of("s", "A", "u1") + "\n");
    EXPECT_EQ(controller->queued_batches, 1u);
}

TEST_F(QueueTest, FlushSendsReadableLinesDropsUnreadableOnesAndCountsRefusals) {
    write_queue({line_of("s", "first"), "not json", line_of("s", "third")});
    answers = {UploadOutcome::Sent, UploadOutcome::Refused};
    test::LogCapture log;
    flush();
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(log.contains("INFO  orvane_agent_lib::queue] Flushed 1 queued offline batch(es) to the server"));
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::queue] Offline queue: dropped 1 unreadable line(s)"));
    EXPECT_EQ(test::read_file(controller->queue_file), line_of("s", "third", "", 1) + "\n");
    EXPECT_EQ(mode_of(controller->queue_file), 0600u);
    EXPECT_EQ(controller->queued_batches, 1u);
}

TEST_F(QueueTest, FlushOfEverythingRemovesTheFile) {
    write_queue({line_of("s", "a"), line_of("t", "b")});
    controller->queued_batches = 2;
    flush();
    EXPECT_EQ(sent, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(path_exists(controller->queue_file));
    EXPECT_EQ(controller->queued_batches, 0u);
}

TEST_F(QueueTest, AFlushThatChangesNothingLeavesTheFileAlone) {
    // An empty batch is never sent; a batch of another account waits for that account; and once the service
    // is unavailable the rest wait unchanged, even an unreadable line.
    controller->api_client->id_token = test::token_with_payload(R"({"user_id":"u1"})");
    std::string content = joined({R"({"events":[],"session_id":"s"})", line_of("s", "other", "u2"),
                                  line_of("s", "down"), "not json", line_of("s", "after")});
    test::write_file(controller->queue_file, content);
    ino_t before = inode_of(controller->queue_file);
    answers = {UploadOutcome::Unavailable};
    test::LogCapture log;
    flush();
    EXPECT_EQ(sent, (std::vector<std::string>{"down"}));
    EXPECT_EQ(test::read_file(controller->queue_file), content);
    EXPECT_EQ(inode_of(controller->queue_file), before);
    EXPECT_EQ(controller->queued_batches, 5u);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(files_in(dir.path()), 1u);  // no temporary file left behind
}

TEST_F(QueueTest, FlushStopsAtTheFirstBatchTheServiceCannotTake) {
    for (auto stop : {UploadOutcome::Unavailable, UploadOutcome::NotSignedIn}) {
        sent.clear();
        write_queue({line_of("s", "1"), line_of("s", "2"), line_of("s", "3", "", 1), line_of("s", "4")});
        answers = {UploadOutcome::Sent, stop};
        flush();
        EXPECT_EQ(sent, (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(lines_of(controller->queue_file),
                  (std::vector<std::string>{line_of("s", "2"), line_of("s", "3", "", 1), line_of("s", "4")}));
    }
}

TEST_F(QueueTest, EmptyLinesGoAndCarriageReturnsAreDroppedOnRewrite) {
    test::write_file(controller->queue_file, "\n" + line_of("s", "a") + "\r\n" + line_of("s", "b") + "\r\n");
    answers = {UploadOutcome::Refused, UploadOutcome::Sent};
    flush();
    EXPECT_EQ(test::read_file(controller->queue_file), line_of("s", "a", "", 1) + "\n");
}

TEST_F(QueueTest, TheThirdRefusalSetsTheBatchAsideForGood) {
    ::umask(022);
    write_queue({line_of("s-9", "a"), line_of("s", "b")});
    test::LogCapture log;
    for (int round = 1; round <= 3; ++round) {
        answers = {UploadOutcome::Refused, UploadOutcome::Unavailable};
        flush();
    }
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::queue] Offline queue: set aside a batch of session s-9 after 3 refusals"));
    EXPECT_EQ(test::read_file(rejected()), line_of("s-9", "a", "", 3) + "\n");
    EXPECT_EQ(mode_of(rejected()), 0600u);
    EXPECT_EQ(lines_of(controller->queue_file), (std::vector<std::string>{line_of("s", "b")}));

    // Set aside means never tried again.
    sent.clear();
    flush();
    EXPECT_EQ(sent, (std::vector<std::string>{"b"}));
    EXPECT_FALSE(path_exists(controller->queue_file));
    EXPECT_EQ(test::read_file(rejected()), line_of("s-9", "a", "", 3) + "\n");
}

TEST_F(QueueTest, TheSetAsideFileKeepsTheNewest2000) {
    std::vector<std::string> old;
    for (int i = 1; i <= 2000; ++i) old.push_back(line_of("s", std::to_string(i), "", 3));
    test::write_file(rejected(), joined(old));
    write_queue({line_of("s", "last", "", 2)});
    answers = {UploadOutcome::Refused};
    test::LogCapture log;
    flush();
    EXPECT_TRUE(log.contains("Set-aside queue full, dropping 1 oldest batch(es)"));
    auto now = lines_of(rejected());
    ASSERT_EQ(now.size(), 2000u);
    EXPECT_EQ(now.front(), line_of("s", "2", "", 3));
    EXPECT_EQ(now.back(), line_of("s", "last", "", 3));
}

TEST_F(QueueTest, OnlyBatchesOfTheTokensAccountOrOfNoAccountAreSent) {
    controller->api_client->id_token = test::token_with_payload(R"({"sub":"u2"})");
    write_queue({line_of("s", "mine-before", "u1"), line_of("s", "theirs", "u2"), line_of("s", "nobody's")});
    flush();
    EXPECT_EQ(sent, (std::vector<std::string>{"theirs", "nobody's"}));
    EXPECT_EQ(lines_of(controller->queue_file), (std::vector<std::string>{line_of("s", "mine-before", "u1")}));

    // Signed out: a batch with an account waits; one without is tried and the service says not signed in.
    sent.clear();
    controller->api_client->id_token.reset();
    write_queue({line_of("s", "mine", "u1"), line_of("s", "nobody's")});
    answers = {UploadOutcome::NotSignedIn};
    flush();
    EXPECT_EQ(sent, (std::vector<std::string>{"nobody's"}));
    EXPECT_EQ(lines_of(controller->queue_file).size(), 2u);
}

TEST_F(QueueTest, ATornTailStaysALineOfItsOwn) {
    std::string whole = line_of("s", "whole");
    test::write_file(controller->queue_file, whole + "\n" + line_of("s", "torn").substr(0, 30));
    queue_batch(*controller, "s", url_event("next"));
    EXPECT_EQ(lines_of(controller->queue_file).size(), 3u);
    test::LogCapture log;
    flush();
    EXPECT_EQ(sent, (std::vector<std::string>{"whole", "next"}));
    EXPECT_TRUE(log.contains("Offline queue: dropped 1 unreadable line(s)"));
}

TEST_F(QueueTest, StaleTemporarySiblingsAreRemoved) {
    for (const char* name : {"pending-events.jsonl.tmp-a1B2c3", "pending-events.rejected.jsonl.tmp-XyZ789",
                             "pending-events.jsonl.tmp-longer-name", "notes.jsonl.tmp-a1B2c3"})
        test::write_file(dir.file(name), "x");
    write_queue({line_of("s", "a")});
    remove_stale_siblings(controller->queue_file);
    EXPECT_FALSE(path_exists(dir.file("pending-events.jsonl.tmp-a1B2c3")));
    EXPECT_FALSE(path_exists(dir.file("pending-events.rejected.jsonl.tmp-XyZ789")));
    EXPECT_TRUE(path_exists(dir.file("pending-events.jsonl.tmp-longer-name")));
    EXPECT_TRUE(path_exists(dir.file("notes.jsonl.tmp-a1B2c3")));
    EXPECT_TRUE(path_exists(controller->queue_file));
}

TEST_F(QueueTest, WithoutRoomForATemporaryFileNothingIsSent) {
    // A name so long that its temporary sibling's name can't exist, while the queue itself can.
    controller->queue_file = dir.file(std::string(245, 'q') + ".jsonl");
    write_queue({line_of("s", "a")});
    test::LogCapture log;
    flush();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(log.contains("Offline queue: could not rewrite the queue: File name too long (os error 36)"));
    EXPECT_EQ(lines_of(controller->queue_file), (std::vector<std::string>{line_of("s", "a")}));
}

TEST_F(QueueTest, AFailedAppendIsLogged) {
    controller->queue_file = dir.file("missing-folder/pending-events.jsonl");
    test::LogCapture log;
    queue_batch(*controller, "s-5", url_event("a"));
    EXPECT_TRUE(log.contains("Offline queue: could not store a batch of session s-5: No such file or directory (os error 2)"));
    EXPECT_EQ(controller->queued_batches, 0u);
}

// Whatever stands in the queue's place or in the data folder's, the queue writes nothing through it and
// reads nothing from it.
TEST_F(QueueTest, TheQueueNeverGoesThroughALinkOrAnotherUsersFile) {
    test::TempDir elsewhere;
    const std::string victim = elsewhere.file("victim.jsonl");
    const std::string original = line_of("s", "someone else's") + "\n";
    const bool root = ::geteuid() == 0;  // only root can make a file of another user's
    struct Case {
        std::string name;
        std::function<std::string()> arrange;  // answers the queue file to use
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a link to a file", [&] {
             EXPECT_EQ(::symlink(victim.c_str(), controller->queue_file.c_str()), 0);
             return controller->queue_file;
         }, controller->queue_file + " is a link, which is not followed"},
        {"a link to nothing yet", [&] {
             ::unlink(victim.c_str());
             EXPECT_EQ(::symlink(victim.c_str(), controller->queue_file.c_str()), 0);
             return controller->queue_file;
         }, controller->queue_file + " is a link, which is not followed"},
        {"a pipe", [&] {
             EXPECT_EQ(::mkfifo(controller->queue_file.c_str(), 0600), 0);
             return controller->queue_file;
         }, controller->queue_file + " is not a regular file"},
        {"a data folder that is a link", [&] {
             EXPECT_EQ(::symlink(elsewhere.path().c_str(), dir.file("data").c_str()), 0);
             return dir.file("data/victim.jsonl");
         }, dir.file("data") + " is a link, which is not followed"},
        {"another user's file", [&] {
             if (root) {
                 EXPECT_EQ(::chown(victim.c_str(), 65534, 65534), 0);
             }
             return root ? victim : std::string("/etc/hostname");
         }, root ? victim + " belongs to another user" : "/etc belongs to another user"},
        {"another user's data folder", [&] {
             if (root) {
                 EXPECT_EQ(::chown(elsewhere.path().c_str(), 65534, 65534), 0);
             }
             return root ? victim : std::string("/etc/pending-events.jsonl");
         }, root ? elsewhere.path() + " belongs to another user" : "/etc belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(dir.file("pending-events.jsonl").c_str());
        ::unlink(dir.file("data").c_str());
        ::chown(elsewhere.path().c_str(), ::geteuid(), ::getegid());
        test::write_file(victim, original);
        ::chown(victim.c_str(), ::geteuid(), ::getegid());
        controller->queue_file = dir.file("pending-events.jsonl");
        controller->queue_file = c.arrange();
        std::string before = path_exists(victim) ? test::read_file(victim) : "(none)";
        controller->queued_batches = 0;
        test::LogCapture log;
        EXPECT_FALSE(queue_batch(*controller, "s-5", url_event("secret title")));
        EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::queue] Offline queue: could not store a batch of session s-5: " +
                                 c.says)) << log.text();
        EXPECT_EQ(controller->queued_batches, 0u);
        flush();
        EXPECT_TRUE(sent.empty()) << "nothing read through it";
        EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::queue] Offline queue: could not read the queue: " + c.says))
            << log.text();
        EXPECT_EQ(path_exists(victim) ? test::read_file(victim) : "(none)", before);
    }
    ::chown(elsewhere.path().c_str(), ::geteuid(), ::getegid());
}

// A full disk (here: the file size limit) cuts an append short: what was written of it goes again, and the
// caller hears that nothing was stored.
TEST_F(QueueTest, AnAppendThatFailsPartWayLeavesTheFileAsItWas) {
    write_queue({line_of("s", "old")});
    const std::string before = test::read_file(controller->queue_file);
    controller->queued_batches = 1;
    capture::ActivityEvent big = capture::ScreenshotEvent{.image_data = std::string(4096, 'A'), .app_name = "Gedit"};

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = before.size() + 100;
    // The limit holds for the test program's log file too: what the queue logs is lost here (the text is the
    // one AFailedAppendIsLogged reads).
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    bool stored = queue_batch(*controller, "s-6", big);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(stored);
    EXPECT_EQ(test::read_file(controller->queue_file), before);
    EXPECT_EQ(controller->queued_batches, 1u);
    queue_batch(*controller, "s", url_event("next"));
    EXPECT_EQ(lines_of(controller->queue_file), (std::vector<std::string>{line_of("s", "old"), line_of("s", "next")}));
}

TEST_F(QueueTest, AFreshEventQueuesWhenTheClientIsSignedInToAnotherAccount) {
    test::FakeService fake;
    std::string ada = fake.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
    std::string bob = fake.add_member({.email = "bob@orvane.test", .password = "pw"}).id;
    controller->api_client = test::api_client_for(fake);
    auto exp = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
    controller->api_client->id_token = fake.mint_id_token(ada, exp);
    controller->account_id = client::token_user(controller->api_client->id_token);

    deliver_event(*controller, "s", url_event("sent"));
    EXPECT_EQ(fake.received_events(ada).size(), 1u);
    EXPECT_FALSE(path_exists(controller->queue_file));

    fake.set_events_zero_rows(true);
    deliver_event(*controller, "s", url_event("refused"));
    fake.set_events_zero_rows(false);
    controller->api_client->id_token = fake.mint_id_token(bob, exp);
    deliver_event(*controller, "s", url_event("bob's client"));
    EXPECT_EQ(fake.count("POST", "/api/activity/events"), 2u);
    EXPECT_EQ(lines_of(controller->queue_file),
              (std::vector<std::string>{line_of("s", "refused", ada), line_of("s", "bob's client", ada)}));

    // Bob's client leaves Ada's batches alone; back with Ada's token they go out with the real uploader.
    flush_offline_queue(*controller);
    EXPECT_EQ(fake.count("POST", "/api/activity/events"), 2u);
    controller->api_client->id_token = fake.mint_id_token(ada, exp);
    flush_offline_queue(*controller);
    EXPECT_EQ(fake.received_events(ada).size(), 3u);
    EXPECT_TRUE(fake.received_events(bob).empty());
    EXPECT_FALSE(path_exists(controller->queue_file));
}

// The agent is killed while it sends the fifth of eight batches: the four before it went out, or were set
// aside, and are never sent again; the fifth may have reached the service and is the only one sent twice.
TEST_F(QueueTest, AKillDuringAFlushSendsAgainAtMostTheBatchInFlight) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 8; ++i) lines.push_back(line_of("s", std::to_string(i), "", i == 2 ? 2 : 0));
    write_queue(lines);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BatchSender sender = [](client::ApiClient&, const std::string&, const std::vector<capture::ActivityEvent>& e) {
            if (title_of(e) == "5") ::kill(::getpid(), SIGKILL);
            return title_of(e) == "2" ? UploadOutcome::Refused : UploadOutcome::Sent;  // 2 is set aside
        };
        flush_offline_queue(*controller, sender);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    flush();
    EXPECT_EQ(sent, (std::vector<std::string>{"5", "6", "7", "8"}));
    EXPECT_FALSE(path_exists(controller->queue_file));
    EXPECT_EQ(lines_of(rejected()), (std::vector<std::string>{line_of("s", "2", "", 3)}));
}

// A child appends and flushes until it is killed at a random moment; whatever the moment, every batch it
// reported stored is in the queue exactly once or was taken by the uploader, at most one batch the uploader
// took is still queued, and every line but a torn last one reads or was cleared.
TEST_F(QueueTest, AKillAtAnyMomentLosesAndDoublesNothing) {
    std::mt19937 random(20261214);
    for (int run = 0; run < 150; ++run) {
        SCOPED_TRACE(run);
        ::unlink(controller->queue_file.c_str());
        ::unlink(rejected().c_str());
        std::vector<std::string> start;
        for (int i = 0; i < 40; ++i) start.push_back(line_of("s", "p" + std::to_string(i)));
        write_queue(start);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            auto say = [&](const std::string& text) {
                std::string line = text + "\n";
                if (::write(report[1], line.data(), line.size()) < 0) ::_exit(3);
            };
            std::mt19937 own(static_cast<unsigned>(run));
            BatchSender sender = [&](client::ApiClient&, const std::string&, const std::vector<capture::ActivityEvent>& e) {
                int pick = static_cast<int>(own() % 10);
                if (pick < 7) {
                    say("S " + title_of(e));
                    return UploadOutcome::Sent;
                }
                return pick < 9 ? UploadOutcome::Refused : UploadOutcome::Unavailable;
            };
            for (int i = 0;; ++i) {
                queue_batch(*controller, "s", url_event("c" + std::to_string(i)));
                say("A c" + std::to_string(i));
                if (i % 5 == 0) flush_offline_queue(*controller, sender);
            }
        }
        ::close(report[1]);
        ::usleep(static_cast<useconds_t>(random() % 40000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string reports;
        char buf[4096];
        while (ssize_t n = ::read(report[0], buf, sizeof buf)) {
            if (n < 0) break;
            reports.append(buf, static_cast<std::size_t>(n));
        }
        ::close(report[0]);

        std::set<std::string> stored, taken;
        for (int i = 0; i < 40; ++i) stored.insert("p" + std::to_string(i));
        std::size_t at = 0;
        while (at < reports.size()) {
            auto end = reports.find('\n', at);
            if (end == std::string::npos) break;  // a report cut by the kill
            std::string r = reports.substr(at, end - at);
            (r[0] == 'A' ? stored : taken).insert(r.substr(2));
            at = end + 1;
        }

        std::multiset<std::string> in_files;
        std::string text = path_exists(controller->queue_file) ? test::read_file(controller->queue_file) : "";
        auto lines = lines_of(controller->queue_file);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Cleared by the flush: blanks, or blanks and the rest when the kill tore the overwrite.
            if (lines[i].starts_with(' ')) continue;
            auto batch = read_batch_line(lines[i]);
            bool torn_tail = i + 1 == lines.size() && !text.empty() && text.back() != '\n';
            if (std::holds_alternative<std::string>(batch)) {
                EXPECT_TRUE(torn_tail) << "unreadable line " << i << ": " << lines[i];
                continue;
            }
            in_files.insert(title_of(std::get<QueuedBatch>(batch).events));
        }
        std::multiset<std::string> in_queue = in_files;
        if (path_exists(rejected()))
            for (const auto& line : lines_of(rejected()))
                if (auto batch = read_batch_line(line); std::holds_alternative<QueuedBatch>(batch))
                    in_files.insert(title_of(std::get<QueuedBatch>(batch).events));
        for (const auto& title : in_queue) EXPECT_EQ(in_queue.count(title), 1u) << "doubled " << title;
        // Taken by the service and still queued: sent again at the next flush. Only the batch in flight.
        std::size_t again = 0;
        for (const auto& title : in_queue) again += taken.count(title);
        EXPECT_LE(again, 1u) << "batches the service took that stay queued";
        for (const auto& title : stored)
            EXPECT_TRUE(in_files.count(title) > 0 || taken.count(title) > 0) << "lost " << title;
        if (::testing::Test::HasFailure()) break;
    }
}

// --- The tracker's tick.

struct TickTest : ::testing::Test {
    test::TempDir dir;
    test::FakeService fake;
    std::string member = fake.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
    std::shared_ptr<agent::AgentController> controller = std::make_shared<agent::AgentController>();
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;

    void SetUp() override {
        controller->queue_file = dir.file("pending-events.jsonl");
        controller->progress_file = dir.file("tracker-progress.json");
        controller->classifications_file = dir.file("classifications.json");
        controller->activity_meter = capture::make_activity_meter(0);  // the tick refreshes its settings
        controller->api_client = test::api_client_for(fake);
        controller->api_client->id_token =
            fake.mint_id_token(member, static_cast<std::int64_t>(std::time(nullptr)) + 3600);
    }
};

TEST_F(TickTest, TheFirstTickFlushesAndThenEvery30Seconds) {
    test::write_file(controller->queue_file, joined({line_of("s", "old-1"), line_of("s", "old-2")}));
    test::write_file(dir.file("pending-events.jsonl.tmp-Ab12Cd"), "left by a kill");
    std::vector<std::size_t> received_after_tick;
    int ticks = 0;
    agent::run_tracker_loop(
        controller, {.clock = [&] { return now; },
                     .sleep = [&](agent::AgentController& c) {
            received_after_tick.push_back(fake.received_events(member).size());
            queue_batch(c, "s", url_event("tick-" + std::to_string(++ticks)));
            now += 5s;
            if (ticks == 13) agent::request_stop(c.stop_requested);
        }});
    EXPECT_FALSE(path_exists(dir.file("pending-events.jsonl.tmp-Ab12Cd")));
    // Ticks at 0 s, 30 s and 60 s flush: the two old batches, then six queued since each flush.
    std::vector<std::size_t> expected = {2, 2, 2, 2, 2, 2, 8, 8, 8, 8, 8, 8, 14};
    EXPECT_EQ(received_after_tick, expected);
    auto received = fake.received_events(member);
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0].events[0]["pageTitle"], "old-1");
    EXPECT_EQ(received[1].events[0]["pageTitle"], "old-2");
    EXPECT_EQ(received[2].events[0]["pageTitle"], "tick-1");
}

TEST_F(TickTest, AFailedTickIsLoggedWithAFixedMarkerAndTheLoopGoesOn) {
    test::write_file(controller->queue_file, joined({line_of("s", "old")}));
    int calls = 0;
    int ticks = 0;
    test::LogCapture log;
    agent::run_tracker_loop(controller, {.clock =
                                             [&] {
                                                 if (++calls == 2) throw std::runtime_error("secret window title");
                                                 return now;
                                             },
                                         .sleep =
                                             [&](agent::AgentController& c) {
                                                 now += 5s;
                                                 if (++ticks == 2) agent::request_stop(c.stop_requested);
                                             }});
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::agent::tracker] Tracker tick failed: unexpected failure"));
    EXPECT_FALSE(log.contains("secret window title"));
    EXPECT_EQ(fake.received_events(member).size(), 1u);  // the second tick still flushed
}

TEST_F(TickTest, AStoppedControllerDoesNotTick) {
    test::write_file(controller->queue_file, joined({line_of("s", "old")}));
    agent::request_stop(controller->stop_requested);
    agent::run_tracker_loop(controller, {.clock = [&] { return now; }, .sleep = [](agent::AgentController&) {}});
    EXPECT_EQ(fake.count("POST", "/api/activity/events"), 0u);
}

}  // namespace
}  // namespace ov::queue
