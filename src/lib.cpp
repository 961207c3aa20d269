#include "lib.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/controller.h"
#include "client/api/session.h"
#include "agent/live_sync.h"
#include "agent/session_ops.h"
#include "auth/link_flow.h"
#include "auth/server.h"
#include "auth/tokens.h"
#include "client/http.h"
#include "client/id_token.h"
#include "commands.h"
#include "config.h"
#include "log.h"
#include "platform/keychain.h"
#include "preferences.h"
#include "settings.h"
#include "shell/allocator.h"
#include "shell/app.h"
#include "shell/autostart.h"
#include "shell/deep_link.h"
#include "shell/desktop_services.h"
#include "shell/embedded_config.h"
#include "shell/opener.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/updater.h"
#include "shell/window.h"
#include "state.h"
#include "util.h"

namespace ov {

namespace {

constexpr const char* kTarget = "orvane_agent_lib";

std::vector<std::string> arguments_of(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::string working_folder() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Hands the links of a start to the deep-link listener on the event loop.
void post_deep_links(const std::vector<std::string>& args, const std::string& scheme) {
    auto links = shell::scheme_links(args, scheme);
    if (links.empty()) return;
    shell::run_on_loop([payload = shell::deep_link_payload(links)] {
        shell::handle_deep_link_event(payload, shell::show_main_window);
    });
}

// The session operations of the tray and the shortcuts, and the paused flag they read.
shell::SessionActions session_actions(const AppStateHandle& state) {
    shell::SessionActions actions;
    actions.pause = [state] { return agent::pause_active_session(*state->controller).success; };
    actions.resume = [state] { return agent::resume_active_session(*state->controller).success; };
    actions.stop = [state] { return agent::stop_active_session(state, std::nullopt).success; };
    actions.is_paused = [slot = state->controller] {
        std::lock_guard lock(slot->mutex);
        return slot->controller && slot->controller->paused.load();
    };
    return actions;
}

// An update waits while a session is open: one the service reports, or one paused on this machine.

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
    // JavaScriptCore marks with helper threads that it starts for a collection and lets go soon after, so a
    // page polling at rest keeps starting and waking them (a sixth of all wake-ups of the agent at rest, the
    // bench found). For a heap this small one marker is no slower. Set before any thread exists, and read
    // by this process and by the web process, which inherits the environment; a value of the user's stays.
    ::setenv("JSC_numberOfGCMarkers", "1", 0);
    // The window's side of WebKit starts a thread that reads the system's memory figures every one to five
    // seconds, a byte per read, for as long as the process lives: a good share of what the agent costs at
    // rest. The web process keeps watching its own memory and freeing it on its own above its limit, which
    // is all a page this small needs. A value of the user's stays.
    ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
    shell::slow_webkit_scavenger();
}

std::optional<std::string> setup_app(const AppStateHandle& state, const SetupInputs& inputs,
                                     const SetupServices& services) {
    if (services.register_shortcuts) services.register_shortcuts();
    if (services.listen_deep_links) services.listen_deep_links();
    if (services.page_listener) {
        state->status_listeners->append(services.page_listener(0));
        state->warning_listeners->append(services.page_listener(1));
        state->live_listeners->append(services.page_listener(2));
        state->controller->landed_actions->append(services.page_listener(3));
    }
    if (services.apply_launch_at_login) services.apply_launch_at_login(inputs.launch_at_login);
    if (services.start_local_server) services.start_local_server(state);

    auth::StorePayload stored = auth::load_token_store(state->token_store);
    if (!stored.deviceId.empty() && !stored.agentSecret.empty())
        client::set_device_credential(*state->api_client, stored.deviceId, stored.agentSecret);
    if (client::is_usable_id_token(stored.idToken)) agent::on_account_linked(state, stored.idToken, stored.refreshToken);
    {
        std::lock_guard lock(state->controller->mutex);
        state->controller->start_up_over = true;
    }

    OV_INFO("orvane_agent_lib::agent::controller", "API: {}", state->config.api_url);
    OV_INFO("orvane_agent_lib::agent::controller", "Web: {}", state->config.web_url);

    std::shared_ptr<ListenerList> live = state->live_listeners;
    spawn_named_thread("ov-live-sync", [url = state->config.api_url, api = state->api_client, live,
                                        handle = state->live_sync] {
        agent::run_live_sync(url, api, [live](std::string message) { broadcast_text(*live, std::move(message)); },
                             handle);
    });

    UserPreferences prefs = load_preferences(preferences_location(state->config.preferences_file));
    if (prefs.autoSignIn && services.is_signed_in && !services.is_signed_in(state) && services.auto_sign_in)
        spawn_named_thread("ov-auto-signin", [state, run = services.auto_sign_in] { run(state); });

    if (services.build_tray) {
        if (auto error = services.build_tray()) return error;
    }

    if (services.main_window_exists && services.main_window_exists()) {
        if (services.install_close_handler) services.install_close_handler();
        if (inputs.start_hidden && inputs.has_launched_before) {
            if (services.hide_main_window) services.hide_main_window();
            mark_tray_notice_shown(*state);
        } else if (!inputs.has_launched_before) {
            update_preferences(*state, [](UserPreferences& p) {
                p.hasLaunchedBefore = true;
                return true;
            });
        }
    }
    return std::nullopt;
}

void shutdown_agent(const AppStateHandle& state) {
    auth::clear_pending_link(*state->link_flow);
    agent::close_session(state, "quit");
    auth::request_auth_server_stop(*state->auth_server.stop_requested);
    // The server thread waits for its next request; this one lets it see the flag and end.
    auth::wake_auth_server(state->auth_server.port);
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
    // Kept as the process got them: a restart after an update starts the new program the same way.
    std::vector<std::string> original_argv(argv, argv + argc);
    std::vector<std::string> original_environment;
    for (char** entry = environ; entry && *entry; ++entry) original_environment.emplace_back(*entry);

    // Before any thread starts: it sets the environment, and GLib's signal source starts a thread.
    shell::refuse_bus_autolaunch();

    shell::catch_quit_signals();
    ConfigInputs inputs = process_config_inputs();

    std::string data = data_dir(inputs);
    create_dirs(data, 0700);
    // A folder left readable by an older start or by hand would show window titles and addresses to others.
    auto loose = tighten_private_folder(data);

    std::string log_path = join_path(data, "agent.log");
    remove_oversized_log(log_path);
    log::install(log::settings_from_env(log_path));
    shell::route_glib_logs();
    if (loose && path_exists(data)) OV_WARN(kTarget, "Could not make the data folder {} private: {}", data, *loose);

    AgentConfig config = build_config(inputs);

    UserPreferences prefs = load_preferences(preferences_location(config.preferences_file));
    SetupInputs setup_inputs{prefs.launchAtLogin, prefs.startHidden, prefs.hasLaunchedBefore};

    auto built = client::make_http_client(std::chrono::seconds(15));
    if (auto* error = std::get_if<std::string>(&built)) return fail_without_http_client(*error);
    auto http = std::get<std::shared_ptr<client::HttpClient>>(std::move(built));

    AppStateHandle state = make_app_state(std::move(config), std::move(http), platform::system_credential_store(),
                                          unix_millis_now());

    // Embedded configuration: plain data, so no deep stack is needed to build it.
    const shell::EmbeddedAppConfig app_config = shell::build_embedded_config();

    // Window shell. Its plug-ins register here, in this order: single instance, deep links, URL opener, start
    // at login, software update, process control, notifications, global shortcuts.

    // Single instance: a later start hands its arguments to this agent and ends.
    std::vector<std::string> args = arguments_of(argc, argv);
    shell::RendezvousFolder rendezvous = shell::rendezvous_folder(inputs.env("XDG_RUNTIME_DIR"));
    std::optional<shell::InstanceListener> instance;
    if (!rendezvous.path) {
        OV_WARN(kTarget, "Running without the single-instance check: {}", rendezvous.error);
    } else {
        auto claimed = shell::claim_single_instance(*rendezvous.path, kAppIdentifier, {args, working_folder()});
        if (std::holds_alternative<shell::HandedOver>(claimed)) {
            OV_INFO(kTarget, "Handed this start over to the running agent");
            return 0;
        }
        if (auto* silent = std::get_if<shell::NoAnswer>(&claimed)) {
            OV_ERROR(kTarget, "Another agent runs but did not take this start: {}", silent->error);
            std::fprintf(stderr, "Another Orvane Agent runs but did not answer: %s\n", silent->error.c_str());
            return 1;
        }
        if (auto* error = std::get_if<std::string>(&claimed)) {
            OV_WARN(kTarget, "Running without the single-instance check: {}", *error);
        } else {
            // The second-start callback runs on the listener's thread; the window work goes to the event loop.
            instance = std::get<shell::InstanceListener>(claimed);
            shell::serve_second_starts(*instance,
                                       [scheme = app_config.url_scheme](shell::SecondStart start) {
                                           post_deep_links(start.args, scheme);
                                           shell::handle_second_instance(shell::show_main_window);
                                       });
        }
    }

    if (instance) {
        // This agent alone writes the data files and downloads updates now: what a killed one left half-written
        // can go, and so can its update downloads beside the program (up to 256 MiB each). Without the
        // single-instance check another agent may be writing them, so they stay.
        for (const std::string* file : {&state->config.preferences_file, &state->config.progress_file,
                                        &state->config.classifications_file})
            remove_stale_save_files(*file);
        if (inputs.program_path) shell::remove_stale_downloads(*inputs.program_path);
    }

    shell::MainWindowOptions window_options;
    window_options.open_links_with_system = true;  // URL opener: its page hook sends new-window links out
#ifdef ORVANE_DEV_BUILD
    window_options.developer_tools = true;
#endif
    window_options.automation = automation_requested(argc, argv);
    if (inputs.program_path)
        window_options.web_extensions_folder =
            join_path(parent_path(*inputs.program_path), shell::kWebExtensionsFolder);

    // Software update: the page checks, downloads and installs through its shell operations, then restarts.
    auto updater = std::make_shared<shell::Updater>();
    updater->source = shell::update_source(app_config.update, inputs.env, inputs.dev_build);
    updater->current_version = app_config.version.text();
    updater->program_path = inputs.program_path.value_or("");
    shell::UpdateServices update_services;
    update_services.session_open = [state] { return agent::session_open_for_update(state); };
    update_services.restart = [state, &instance, program = updater->program_path, original_argv,
                               original_environment] {
        OV_INFO(kTarget, "Restarting into the updated program");
        shutdown_agent(state);
        if (instance) shell::release_single_instance(*instance);
        std::string error = shell::exec_program(program, original_argv, original_environment);
        OV_ERROR(kTarget, "The updated program could not be started: {}", error);
        std::_Exit(1);
    };
    auto update_pool = std::make_shared<shell::WorkerPool>();
    window_options.update_operation = [updater, update_services, update_pool](const std::string& operation,
                                                                             const shell::Json& args,
                                                                             shell::Respond respond) {
        shell::run_update_operation(updater, update_services, *update_pool, operation, args, std::move(respond));
    };

    shell::SessionActions session = session_actions(state);
    std::function<void()> quit = [state, ops = shell::window_ops()] {
        shutdown_agent(state);
        ops.exit(0);
    };

    // Managed state: commands reach the shared record only through the dispatcher.
    Dispatcher dispatcher;
    dispatcher.state = state;

    // Dispatcher and setup step.
    dispatcher.bodies = agent_command_bodies();
    dispatcher.window_ops = shell::window_ops();
    dispatcher.window_ops.hide = shell::hide_or_minimize(dispatcher.window_ops.hide, dispatcher.window_ops.minimize,
                                                         shell::tray_host_present);
    shell::AppHooks hooks;
    dispatcher.shutdown = [state] { shutdown_agent(state); };
    SetupServices services;
    services.page_listener = [](int event) {
        static constexpr shell::PageEvent kEvents[] = {shell::PageEvent::Status, shell::PageEvent::Warning,
                                                        shell::PageEvent::LiveChanged, shell::PageEvent::SessionAction};
        return shell::page_event_listener(kEvents[event]);
    };
    services.apply_launch_at_login = [](bool wanted) {
        return apply_launch_at_login(shell::current_user_autostart(), wanted);
    };
    services.start_local_server = [](const AppStateHandle& s) { auth::start_auth_server(s->auth_server); };
    services.is_signed_in = [](const AppStateHandle& s) { return auth::is_signed_in(*s); };
    services.auto_sign_in = auth::auto_sign_in;
    services.register_shortcuts = [session] {
        auto on_shortcut = [session](const shell::ShortcutEvent& event) {
            shell::handle_global_shortcut(event, session, shell::notify_tracking);
        };
        shell::register_global_shortcut(shell::Shortcut::PauseResume, on_shortcut);
        shell::register_global_shortcut(shell::Shortcut::Stop, on_shortcut);
    };
    services.listen_deep_links = [args, scheme = app_config.url_scheme] {
        if (auto error = shell::register_scheme_handler(shell::current_user_autostart().program_path, scheme))
            OV_WARN(kTarget, "The {}: links were not registered: {}", scheme, *error);
        // The links this agent was started with arrive once the setup step is done, as later ones do.
        post_deep_links(args, scheme);
    };
    services.build_tray = [&dispatcher, &app_config, state, session, quit,
                           icon_folder = rendezvous.path.value_or(data)] {
        dispatcher.tray_items = std::make_shared<shell::TrayItems>();
        shell::TrayActions actions;
        actions.session = session;
        actions.show_main_window = shell::show_main_window;
        actions.open_web_app = [state] { shell::open_url(state->config.web_url); };
        actions.start_sign_in = [state] { (void)auth::start_link_session(state, std::nullopt); };
        actions.quit = quit;
        return shell::build_tray(app_config, icon_folder, *dispatcher.tray_items,
                                 [actions](std::string_view id) { shell::handle_tray_menu(actions, id); });
    };
    services.main_window_exists = shell::main_window_exists;
    services.install_close_handler = [state, quit, ops = dispatcher.window_ops] {
        shell::CloseActions actions;
        actions.close_to_tray = [state] { return close_to_tray_enabled(*state); };
        actions.hide = [ops] { ops.hide("main"); };
        actions.mark_tray_notice_shown = [state] { mark_tray_notice_shown(*state); };
        actions.quit = quit;
        shell::on_main_window_close([actions] { shell::handle_main_window_close(actions); });
    };
    services.hide_main_window = [ops = dispatcher.window_ops] { ops.hide("main"); };
    hooks.setup = [state, setup_inputs, services] {
        if (auto error = setup_app(state, setup_inputs, services)) {
            std::fprintf(stderr, "Setup of the agent failed: %s\n", error->c_str());
            std::exit(101);
        }
    };
    hooks.on_exit = [state] { shutdown_agent(state); };

    // Build the application.
    if (auto error = shell::build_app()) {
        std::fprintf(stderr, "Failed to build the application: %s\n", error->c_str());
        return 101;
    }

    // Event loop: window "main" first, then the setup step, then the window is mapped unless the step hid it.
    // `state` stays alive until the loop has ended.
    hooks.create_window = [&] { return shell::create_main_window(app_config, dispatcher, window_options); };
    hooks.map_window = shell::map_main_window;
    int status = shell::run_app(hooks);
    shell::discard_pending_update(*updater);
    dispatcher.state.reset();
    hooks = {};
    state.reset();
    return status;
}

}  // namespace ov
