#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "capture/browser_url.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::capture {
namespace {

using namespace std::chrono_literals;

const char* kFailed = "URL capture: osascript failed or timed out for firefox-esr";

struct Read {
    std::optional<std::string> address;
    std::string log;
    std::chrono::milliseconds took;
};

Read read_with(const std::string& script_path, ScriptTiming timing = {}, bool is_browser = true) {
    test::LogCapture log;
    UrlCaptureRequest request{.url_script = script_path, .process_name = "firefox-esr", .is_browser = is_browser,
                              .timing = timing};
    auto future = request.answer.get_future();
    auto start = std::chrono::steady_clock::now();
    capture_browser_url(std::move(request));
    auto address = future.get();
    return {address, log.text(),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

std::string script(const test::TempDir& dir, const std::string& body) {
    static int counter = 0;
    std::string path = dir.file(format("script-{}.sh", ++counter));
    test::write_file(path, body);
    return path;
}

TEST(BrowserUrlTest, AnswersTheFirstLineWhenItIsAnAddress) {
    test::TempDir dir;
    std::string long_address = "https://example.com/" + std::string(2500 - 20, 'a');
    struct Case {
        std::string body;
        std::optional<std::string> address;
        bool warns;
    };
    const Case cases[] = {
        {"printf '  https://example.com/a b \\n'", "https://example.com/a b", false},
        {"printf 'http://x.test/\\r\\nsecond\\n'", "http://x.test/", false},
        {"printf 'https://one/\\nhttps://two/\\n'", "https://one/", false},
        {"printf 'ftp://example.com\\n'", std::nullopt, false},
        {"printf 'about:blank'", std::nullopt, false},
        {"true", std::nullopt, false},
        {"printf 'https://a/\\377\\n'", std::nullopt, false},  // not UTF-8 counts as nothing
        {"printf 'https://example.com/\\n'; exit 1", std::nullopt, true},
        {"kill -9 $$", std::nullopt, true},
        {"printf '" + long_address + "'", long_address.substr(0, 2000), false},
    };
    for (const auto& c : cases) {
        auto read = read_with(script(dir, c.body));
        EXPECT_EQ(read.address, c.address) << c.body;
        EXPECT_EQ(read.log.find(kFailed) != std::string::npos, c.warns) << c.body << "\n" << read.log;
    }
}

TEST(BrowserUrlTest, HandsTheScriptExactlyItsArguments) {
    test::TempDir dir;
    std::string out = dir.file("args");
    auto read = read_with(script(dir, "for a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done > " + out + "\n"
                                      "printf '%s' \"$#\" >> " + out + "\n"
                                      "ls /proc/$$/fd | wc -l >> " + out + "\n"));
    EXPECT_EQ(read.address, std::nullopt);
    std::string path = dir.path() + "/script-";
    std::string args = test::read_file(out);
    EXPECT_TRUE(args.starts_with("[" + path)) << args;
    EXPECT_NE(args.find(".sh][][firefox-esr]2"), std::string::npos) << args;
    // Only standard input, output and error (and the shell's own descriptor of the listing) are open.
    EXPECT_LE(std::stoi(args.substr(args.find("]2") + 2)), 5) << args;
}

TEST(BrowserUrlTest, NotABrowserOrNoScriptAnswersNone) {
    test::TempDir dir;
    auto read = read_with(script(dir, "printf 'https://x/'"), {}, false);
    EXPECT_EQ(read.address, std::nullopt);
    EXPECT_EQ(read.log, "");

    auto missing = read_with(dir.file("nope.sh"));
    EXPECT_EQ(missing.address, std::nullopt);
    EXPECT_NE(missing.log.find("URL capture disabled: script not found at " + dir.file("nope.sh")), std::string::npos);
    // The warning comes once in the life of the process.
    EXPECT_EQ(read_with(dir.file("nope.sh")).log, "");
}

TEST(BrowserUrlTest, ASlowScriptIsKilledWithItsGroupAtTheLimit) {
    test::TempDir dir;
    std::string pid_file = dir.file("child.pid");
    auto read = read_with(script(dir, "sleep 20 & echo $! > " + pid_file + "\nsleep 20\n"));
    EXPECT_EQ(read.address, std::nullopt);
    EXPECT_NE(read.log.find(kFailed), std::string::npos);
    EXPECT_GE(read.took, 8000ms);
    EXPECT_LT(read.took, 8000ms + 500ms);
    // The background child went with the group (gone, or a zombie waiting for whoever adopted it).
    pid_t child = std::stoi(test::read_file(pid_file));
    auto alive = [&] {
        std::string stat = test::read_file(format("/proc/{}/stat", child));
        auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    };
    for (int i = 0; i < 50 && alive(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(alive());
}

TEST(BrowserUrlTest, OutputIsReadWhileTheScriptRuns) {
    test::TempDir dir;
    ScriptTiming quick{.kill_after = 3000ms, .poll = 40ms};
    // 300 kB after the address: more than a pipe holds, so a reader that waits for the exit would stall.
    auto chatty = read_with(script(dir, "printf 'https://example.com/page\\n'; head -c 300000 /dev/zero | tr '\\0' x"),
                            quick);
    EXPECT_EQ(chatty.address, "https://example.com/page");
    EXPECT_LT(chatty.took, 2000ms);

    // A background child keeps the pipe open after the script has exited: the answer does not wait for it.
    auto holder = read_with(script(dir, "printf 'https://example.com/held\\n'; (sleep 5) & exit 0"), quick);
    EXPECT_EQ(holder.address, "https://example.com/held");
    EXPECT_LT(holder.took, 2000ms);
}

TEST(BrowserUrlTest, KeepsAtMostTheLimitOnWholeCharacters) {
    test::TempDir dir;
    // "é" is two bytes: 40000 of them cross the limit in the middle of none.
    auto run = run_script({"/bin/sh", script(dir, "i=0; while [ $i -lt 40000 ]; do printf '\\303\\251'; i=$((i+1)); done")});
    EXPECT_TRUE(run.exited_ok);
    EXPECT_EQ(run.output.size(), kScriptOutputLimit);
    EXPECT_TRUE(is_valid_utf8(run.output));
}

}  // namespace
}  // namespace ov::capture
