#include "lib.h"

#include <csignal>
#include <cstdio>
#include <string_view>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/http.h"
#include "commands.h"
#include "config.h"
#include "log.h"
#include "platform/keychain.h"
#include "preferences.h"
#include "shell/app.h"
#include "shell/embedded_config.h"
#include "shell/window.h"
#include "state.h"
#include "util.h"

namespace ov {

namespace {

constexpr const char* kTarget = "orvane_agent_lib";

// The three preferences the setup step takes as they were at start-up.
struct SetupInputs {
    bool launch_at_login;
    bool start_hidden;
    bool has_launched_before;
};

}  // namespace

void remove_oversized_log(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > kMaxLogBytes) ::unlink(path.c_str());
}

int fail_without_http_client(const std::string& error) {
    std::string first = format("Failed to build HTTP client: {}", error);
    OV_ERROR("orvane_agent_lib::client::api", "{}", first);
    OV_ERROR(kTarget, "Failed to initialize agent controller: {}", first);
    // Ending with 0 here would tell a supervisor that all went well; it did not.
    return 1;
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_NAME, "main", 0, 0, 0);
}

bool automation_requested(int argc, char** argv) {
#ifdef ORVANE_DEV_BUILD
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") return true;
#else
    (void)argc;
    (void)argv;
#endif
    return false;
}

int run(int argc, char** argv) {
    shell::catch_quit_signals();
    ConfigInputs inputs = process_config_inputs();

    std::string data = data_dir(inputs);
    create_dirs(data, 0700);

    std::string log_path = join_path(data, "agent.log");
    remove_oversized_log(log_path);
    log::install(log::settings_from_env(log_path));
    shell::route_glib_logs();

    AgentConfig config = build_config(inputs);

    UserPreferences prefs = load_preferences(preferences_location(config.preferences_file));
    SetupInputs setup_inputs{prefs.launchAtLogin, prefs.startHidden, prefs.hasLaunchedBefore};

    auto built = client::make_http_client(std::chrono::seconds(15));
    if (auto* error = std::get_if<std::string>(&built)) return fail_without_http_client(*error);
    auto http = std::get<std::shared_ptr<client::HttpClient>>(std::move(built));

    AppStateHandle state = make_app_state(std::move(config), std::move(http), platform::system_credential_store(),
                                          unix_millis_now());

    // Window shell. Its plug-ins register here, in this order: single instance, deep links, URL opener, start
    // at login, software update, process control, notifications, global shortcuts. Each joins the list in its
    // place as it is built.
    shell::MainWindowOptions window_options;
    window_options.open_links_with_system = true;  // URL opener: its page hook sends new-window links out
#ifdef ORVANE_DEV_BUILD
    window_options.developer_tools = true;
#endif
    window_options.automation = automation_requested(argc, argv);

    // Managed state: commands reach the shared record only through the dispatcher.
    Dispatcher dispatcher;
    dispatcher.state = state;

    // Dispatcher and setup step.
    dispatcher.bodies = agent_command_bodies();
    dispatcher.window_ops = shell::window_ops();
    shell::AppHooks hooks;
    hooks.setup = [state, setup_inputs] {
        // The setup step: so far only the page-event listeners, in the order status, warning, live.
        state->status_listeners->append(shell::page_event_listener(shell::PageEvent::Status));
        state->warning_listeners->append(shell::page_event_listener(shell::PageEvent::Warning));
        state->live_listeners->append(shell::page_event_listener(shell::PageEvent::LiveChanged));
        (void)setup_inputs;
    };

    // Embedded configuration: plain data, so no deep stack is needed to build it.
    const shell::EmbeddedAppConfig app_config = shell::build_embedded_config();

    // Build the application.
    if (auto error = shell::build_app()) {
        std::fprintf(stderr, "Failed to build the application: %s\n", error->c_str());
        return 101;
    }

    // Event loop: window "main" first, then the setup step. `state` stays alive until the loop has ended.
    hooks.create_window = [&] { return shell::create_main_window(app_config, dispatcher, window_options); };
    int status = shell::run_app(hooks);
    dispatcher.state.reset();
    hooks = {};
    state.reset();
    return status;
}

}  // namespace ov
