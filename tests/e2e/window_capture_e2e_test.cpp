// The active window read from a real X server: windows of a helper program, started under chosen process
// names, on an Xvfb display of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/window.h"
#include "platform/window_source.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace ov::capture {
namespace {

// One helper window; it lives until the object goes.
class HelperWindow {
public:
    HelperWindow(const std::string& program, const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        char buffer[16] = {};
        ready_ = ::read(out[0], buffer, sizeof buffer - 1) > 0 && std::string(buffer).starts_with("ready");
        ::close(out[0]);
    }
    ~HelperWindow() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
};

class WindowCaptureE2eTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("DISPLAY", display_.name().c_str(), 1); }

    // The helper program under another file name: the kernel names its process after that file.
    std::string helper_named(const std::string& name) {
        std::string path = dir_.file(name);
        std::filesystem::copy_file(ORVANE_X_WINDOW_BIN, path, std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    test::XvfbDisplay display_;
    test::TempDir dir_;
};

TEST_F(WindowCaptureE2eTest, ReadsTheActiveWindowAsTheDesktopDescribesIt) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        const char* app_name;
        const char* title;
        const char* process_name;
        bool is_browser;
    };
    const std::string latin1 = "Caf\xE9";
    const Case cases[] = {
        {"UTF-8 name with blanks", "firefox-esr",
         {"--name", "  Start \xE2\x80\x94 Page  ", "--class", "Navigator", "firefox-esr", "--machine", host},
         "firefox-esr", "Start \xE2\x80\x94 Page", "firefox-esr", true},
        {"Latin-1 WM_NAME only", "gedit", {"--wm-name-latin1", latin1, "--class", "gedit", "Gedit"}, "Gedit",
         "Caf\xC3\xA9", "gedit", false},
        {"UTF-8 WM_NAME only", "gedit", {"--wm-name-utf8", "\xC3\xA9t\xC3\xA9", "--class", "gedit", "Gedit"}, "Gedit",
         "\xC3\xA9t\xC3\xA9", "gedit", false},
        {"blanks only", "gedit", {"--name", "   ", "--class", "gedit", "Gedit"}, "Gedit", "Unknown", "gedit", false},
        {"no name", "gedit", {"--class", "gedit", "Gedit"}, "Unknown", "Unknown", "", false},
        {"no active window", "gedit", {"--name", "x", "--no-active"}, "Unknown", "Unknown", "", false},
        {"destroyed window", "gedit", {"--name", "x", "--destroy"}, "Unknown", "Unknown", "", false},
        {"unmapped window", "gedit", {"--name", "x", "--unmapped"}, "Unknown", "Unknown", "", false},
        {"no pid: the class instance", "gedit", {"--name", "x", "--no-pid", "--class", "inst", "Klass"}, "Klass", "x",
         "inst", false},
        {"another machine's pid", "gedit",
         {"--name", "x", "--machine", "elsewhere.example", "--class", "remote-inst", "Remote"}, "Remote", "x",
         "remote-inst", false},
        {"a name the kernel cut", "a-very-long-program-name", {"--name", "x"}, "a-very-long-program-name", "x",
         "a-very-long-program-name", false},
    };
    auto source = platform::make_window_source();
    for (const auto& c : cases) {
        HelperWindow window(helper_named(c.program), c.args);
        ASSERT_TRUE(window.ready()) << c.label;
        test::LogCapture log;
        WindowInfo got = capture_foreground_window(*source);
        EXPECT_EQ(got.app_name, c.app_name) << c.label;
        EXPECT_EQ(got.title, c.title) << c.label;
        EXPECT_EQ(got.process_name, c.process_name) << c.label;
        EXPECT_EQ(got.is_browser, c.is_browser) << c.label;
        EXPECT_EQ(log.text(), "") << c.label;
    }
}

TEST_F(WindowCaptureE2eTest, NoDisplayWarnsAndTheNextReadConnectsAgain) {
    ::setenv("DISPLAY", ":65000", 1);
    auto source = platform::make_window_source();
    {
        test::LogCapture log;
        WindowInfo got = capture_foreground_window(*source);
        EXPECT_EQ(got.app_name, "Unknown");
        EXPECT_TRUE(log.contains("Window listing failed: ")) << log.text();
    }
    ::setenv("DISPLAY", display_.name().c_str(), 1);
    HelperWindow window(helper_named("gedit"), {"--name", "Back", "--class", "gedit", "Gedit"});
    ASSERT_TRUE(window.ready());
    EXPECT_EQ(capture_foreground_window(*source).title, "Back");
}

}  // namespace
}  // namespace ov::capture
