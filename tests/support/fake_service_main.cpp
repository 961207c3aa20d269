// orvane-fake-service: the fake service with demo data on 127.0.0.1, so the agent can be tried without the
// real service.
//
//   orvane-fake-service [--port N] [--url-file PATH] [--demo-sign-in PATH] [--slow-ms N]
//
// --demo-sign-in writes a sign-in of the demo member, as the agent keeps it in the keychain
// ({"idToken","refreshToken","deviceId":"","agentSecret":""}, tokens valid for a day), so a benchmark or a
// manual test can start the agent signed in without going through the browser.
// Prints one line per request (method, path, status; never bodies or queries, which carry keys and tokens)
// and runs until SIGINT or SIGTERM. SIGUSR2 closes the demo member's open session without a stop, as the
// service does with a session it takes for abandoned. SIGUSR1 takes the whole API down (every "/api/" path
// answers 503) or brings it back. SIGHUP makes the whole API slow (every "/api/" answer comes 12 s late, or
// --slow-ms late) or prompt again. Each session action also prints the session's counters, and each delivery
// of events how many of each kind it carried.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "support/fake_service.h"

namespace {

int usage() {
    std::cerr << "usage: orvane-fake-service [--port N] [--url-file PATH] [--demo-sign-in PATH] [--slow-ms N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string url_file;
    std::string sign_in_file;
    std::chrono::milliseconds slow_answers{12000};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || value < 0 || value > 65535) return usage();
            port = static_cast<std::uint16_t>(value);
        } else if (arg == "--url-file" && i + 1 < argc) {
            url_file = argv[++i];
        } else if (arg == "--slow-ms" && i + 1 < argc) {
            slow_answers = std::chrono::milliseconds(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--demo-sign-in" && i + 1 < argc) {
            sign_in_file = argv[++i];
        } else {
            return usage();
        }
    }

    // Block the quit signals before any thread starts, so only sigwait below receives them.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGUSR2);
    sigaddset(&quit, SIGUSR1);
    sigaddset(&quit, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    ov::test::FakeService::Options options;
    options.port = port;
    options.keep_log = false;
    options.observer = [](const ov::test::RecordedRequest& request, int status) {
        std::printf("%s %s -> %d\n", request.method.c_str(), request.path.c_str(), status);
        // The note a stop carries, so a member trying the agent sees it arrive.
        if (request.method == "POST" && request.path == "/api/activity/session") {
            nlohmann::json body = request.json();
            if (body.is_object() && body.value("action", "") == "stop" && body.contains("stopNote") &&
                body["stopNote"].is_string())
                std::printf("  stop note: %s\n", body["stopNote"].get<std::string>().c_str());
        }
        // What a delivery carried, by kind, so a benchmark can count slices and screenshots.
        if (request.method == "POST" && request.path == "/api/activity/events" && status == 200) {
            nlohmann::json body = request.json();
            int app = 0, url = 0, screenshot = 0;
            if (body.is_object() && body.contains("events") && body["events"].is_array())
                for (const auto& event : body["events"]) {
                    std::string type = event.is_object() ? event.value("type", "") : "";
                    app += type == "app";
                    url += type == "url";
                    screenshot += type == "screenshot";
                }
            std::printf("  events: app=%d url=%d screenshot=%d\n", app, url, screenshot);
        }
        std::fflush(stdout);
    };
    options.live_observer = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    options.session_observer = [](const std::string& action, const nlohmann::json& session) {
        auto text = [&](const char* key) {
            auto it = session.find(key);
            return it != session.end() && it->is_string() ? it->get<std::string>() : std::string("-");
        };
        auto count = [&](const char* key) { return session.value(key, nlohmann::json(0)).dump(); };
        std::printf("session %s %s task=%s project=%s active=%s idle=%s\n", action.c_str(), text("id").c_str(),
                    text("taskId").c_str(), text("projectId").c_str(), count("activeSeconds").c_str(),
                    count("idleSeconds").c_str());
        std::fflush(stdout);
    };
    std::unique_ptr<ov::test::FakeService> service;
    try {
        service = std::make_unique<ov::test::FakeService>(options);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    ov::test::seed_demo_data(*service);

    std::printf("Fake service on %s (REST API, sign-in site and identity service)\n", service->url().c_str());
    std::printf("Demo member: %s / %s\n", ov::test::kDemoEmail, ov::test::kDemoPassword);
    std::fflush(stdout);
    if (!sign_in_file.empty()) {
        auto member = service->member_by_email(ov::test::kDemoEmail);
        std::int64_t exp = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                               .count();
        nlohmann::ordered_json payload = {{"idToken", service->mint_id_token(member->id, exp)},
                                          {"refreshToken", service->issue_refresh_token(member->id)},
                                          {"deviceId", ""},
                                          {"agentSecret", ""}};
        // It holds live tokens of the running service: readable by its owner only.
        int fd = ::open(sign_in_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string text = payload.dump();
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::cerr << "cannot write " << sign_in_file << "\n";
            return 1;
        }
        ::close(fd);
    }
    if (!url_file.empty()) {
        // Written whole under a temporary name, so a reader never sees half a URL.
        std::string temp = url_file + ".tmp";
        std::ofstream(temp) << service->url() << "\n";
        std::rename(temp.c_str(), url_file.c_str());
    }

    // SIGUSR2 does what the service's sweep of abandoned sessions does to the demo member's open session.
    int sig = 0;
    while (sigwait(&quit, &sig) == 0 && (sig == SIGUSR2 || sig == SIGUSR1 || sig == SIGHUP)) {
        if (sig == SIGHUP) {
            bool slow = service->answer_delay().count() == 0;
            service->set_answer_delay(slow ? slow_answers : std::chrono::milliseconds(0));
            std::printf(slow ? "Slow: every /api/ answer comes %lld ms late\n" : "Slow service over\n",
                        static_cast<long long>(slow_answers.count()));
            std::fflush(stdout);
            continue;
        }
        if (sig == SIGUSR1) {
            service->set_outage(!service->outage());
            std::printf("%s\n", service->outage() ? "Outage: every /api/ path answers 503" : "Outage over");
            std::fflush(stdout);
            continue;
        }
        bool closed = service->abandon_session(service->member_by_email(ov::test::kDemoEmail)->id);
        std::printf("%s\n", closed ? "Closed the demo member's session as abandoned" : "The demo member has no open session");
        std::fflush(stdout);
    }
    return 0;
}
