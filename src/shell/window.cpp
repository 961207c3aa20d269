#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "log.h"
#include "shell/assets.h"
#include "shell/desktop_services.h"
#include "shell/opener.h"
#include "shell/updater.h"

namespace ov::shell {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::shell::window";
constexpr const char* kLabelKey = "ov-window-label";
constexpr const char* kWebViewKey = "ov-web-view";

GtkWindow* find_window(const std::string& label) {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item && !found; item = item->next) {
        auto* window = static_cast<GtkWindow*>(item->data);
        auto* value = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kLabelKey));
        if (value && label == value) found = window;
    }
    g_list_free(windows);
    return found;
}

WebKitWebView* find_web_view(const std::string& label) {
    GtkWindow* window = find_window(label);
    return window ? static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), kWebViewKey)) : nullptr;
}

// What the signal handlers of one window need; freed with the window.
struct WindowData {
    std::string label;
    const EmbeddedAppConfig* config;
    Dispatcher* dispatcher;
    MainWindowOptions options;
    WebKitWebView* view = nullptr;
    bool hidden_before_map = false;  // a hide came before the first map
};

WindowData* window_data(GtkWindow* window) {
    return static_cast<WindowData*>(g_object_get_data(G_OBJECT(window), "ov-window-data"));
}

// ---- page files ----

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto* config = static_cast<const EmbeddedAppConfig*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    auto* label = top ? static_cast<const char*>(g_object_get_data(G_OBJECT(top), kLabelKey)) : nullptr;
    if (!label || config->window_spec.label != label) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "page files are for window main");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    PageResponse page = serve_page_request(*config, webkit_uri_scheme_request_get_path(request));
    GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (page.content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", page.content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- bridge ----

// WebKit reads a reply's value in the script context it keeps for the page's messages, which it lets go after ten
// seconds without use and makes anew at the next. A value of a context let go is read there with another engine's
// objects, and the heap breaks: the process dies a little later in the script engine. Within half that time of
// its message an answer is made in the message's context, which WebKit cannot have let go yet; a later one first
// asks the page for a value, which comes in the context in use right then, and is made in that one.
constexpr gint64 kMessageContextSurelyInUse = 5 * G_USEC_PER_SEC;

// A page call's reply object, answered on the event loop; the deleter frees it even when the loop never
// gets to the answer.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // the message's
    gint64 received_at;   // monotonic
    WebKitWebView* view;
    std::string envelope;
};

PendingReply* hold_reply(const PendingReply& pending, std::string envelope) {
    return new PendingReply{webkit_script_message_reply_ref(pending.reply), JSC_CONTEXT(g_object_ref(pending.context)),
                            pending.received_at, WEBKIT_WEB_VIEW(g_object_ref(pending.view)), std::move(envelope)};
}

void free_reply(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    g_object_unref(pending->view);
    delete pending;
}

void answer_in(JSCContext* context, const PendingReply& pending) {
    JSCValue* value = jsc_value_new_from_json(context, pending.envelope.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

void answer_in_context_in_use(GObject* view, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    GError* error = nullptr;
    if (JSCValue* probe = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        answer_in(jsc_value_get_context(probe), *pending);
        g_object_unref(probe);
    } else {
        OV_WARN(kTarget, "A late bridge reply could not reach the page: {}", error->message);
        webkit_script_message_reply_return_error_message(pending->reply, error->message);
        g_error_free(error);
    }
    free_reply(pending);
}

gboolean answer_reply(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    if (g_get_monotonic_time() - pending->received_at < kMessageContextSurelyInUse) {
        answer_in(pending->context, *pending);
    } else {
        webkit_web_view_evaluate_javascript(pending->view, "0", -1, nullptr, nullptr, nullptr,
                                            answer_in_context_in_use, hold_reply(*pending, pending->envelope));
    }
    return G_SOURCE_REMOVE;
}

// Shares one reply between the copies of a Respond; answers it once.
struct ReplyHandle {
    PendingReply* held;
    ReplyHandle(WebKitScriptMessageReply* reply, JSCValue* message, WebKitWebView* view)
        : held(hold_reply({reply, jsc_value_get_context(message), g_get_monotonic_time(), view, {}}, {})) {}
    ~ReplyHandle() {
        // Let go on the loop's thread: a reply may be dropped by a worker.
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; }, held, free_reply);
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
};

Respond respond_to(WebKitScriptMessageReply* reply, JSCValue* message, WebKitWebView* view) {
    auto handle = std::make_shared<ReplyHandle>(reply, message, view);
    return [handle](Outcome outcome) {
        auto* pending =
            hold_reply(*handle->held, envelope(outcome).dump(-1, ' ', false, Json::error_handler_t::replace));
        // Never on a worker: g_main_context_invoke would run it on the calling thread whenever the loop is not
        // running at that moment.
        if (g_main_context_is_owner(nullptr)) {
            answer_reply(pending);
            free_reply(pending);
        } else {
            g_idle_add_full(G_PRIORITY_DEFAULT, answer_reply, pending, free_reply);
        }
    };
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<WindowData*>(data);
    Respond respond = respond_to(reply, value, window->view);

    const char* uri = window->view ? webkit_web_view_get_uri(window->view) : nullptr;
    if (!message_allowed(window->label, uri ? uri : "")) {
        OV_WARN(kTarget, "Refused a bridge message from {} in window {}", uri ? uri : "(no page)", window->label);
        respond(Outcome::reject("bridge messages are accepted only from the page of window main"));
        return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    Json message = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    auto parsed = parse_bridge_message(message);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        respond(Outcome::reject(*error));
        return TRUE;
    }
    auto& call = std::get<BridgeMessage>(parsed);
    if (call.kind == BridgeMessage::Kind::Shell) {
        if (is_update_operation(call.name) && window->options.update_operation &&
            operation_allowed(window->config->page_capability, window->label, call.name)) {
            window->options.update_operation(call.name, call.args, std::move(respond));
            return TRUE;
        }
        respond(run_shell_operation(window->config->page_capability, window_ops(), window->label, call.name,
                                    call.args));
        return TRUE;
    }
    Respond not_found = respond;
    std::string name = call.name;
    if (!dispatch_command(*window->dispatcher, {std::move(call.name), std::move(call.args), window->label, respond}))
        not_found(Outcome::reject(command_not_found_error(name)));
    return TRUE;
}

// ---- navigation ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* window = static_cast<WindowData*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string address = uri ? uri : "";
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && is_page_origin(address)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    LinkActivation link{address,
                        webkit_navigation_action_get_mouse_button(action),
                        (modifiers & GDK_META_MASK) != 0,
                        (modifiers & GDK_MOD1_MASK) != 0,
                        (modifiers & GDK_CONTROL_MASK) != 0,
                        (modifiers & GDK_SHIFT_MASK) != 0,
                        new_window};
    webkit_policy_decision_ignore(decision);
    if (window->options.open_links_with_system && opens_with_system(link)) {
        open_with_system(address);
    } else {
        OV_WARN(kTarget, "Refused navigation of window {} to {}", window->label, address);
    }
    return TRUE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // The page's desktop notifications; every other permission stays refused.
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

void allow_page_notifications(WebKitWebContext* context, gpointer) {
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(format("{}/", kPageOrigin).c_str());
    GList* allowed = g_list_append(nullptr, origin);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
}

// ---- automation ----

// The session drives window "main" itself: its browsing context is the main web view.
WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<WindowData*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const EmbeddedAppConfig& config = *static_cast<WindowData*>(data)->config;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config.product_name.c_str());
    webkit_application_info_set_version(info, config.version.major, config.version.minor, config.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), data);
    OV_INFO(kTarget, "Automation session started");
}

// ---- window ----

void on_realize(GtkWidget* widget, gpointer data) {
    auto* window = static_cast<WindowData*>(data);
    int functions = GDK_FUNC_ALL;
    // With GDK_FUNC_ALL the flags name what is taken away.
    if (!window->config->window_spec.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (!window->config->window_spec.resizable) functions |= GDK_FUNC_RESIZE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

}  // namespace

std::optional<std::string> create_main_window(const EmbeddedAppConfig& config, Dispatcher& dispatcher,
                                              const MainWindowOptions& options) {
    const MainWindowSpec& spec = config.window_spec;
    if (find_window(spec.label)) return format("window {} exists already", spec.label);

    auto* data = new WindowData{spec.label, &config, &dispatcher, options};

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, const_cast<EmbeddedAppConfig*>(&config),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(allow_page_notifications), nullptr);
    if (options.automation) webkit_web_context_set_automation_allowed(context, TRUE);
    if (!options.web_extensions_folder.empty())
        webkit_web_context_set_web_extensions_directory(context, options.web_extensions_folder.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "ov", nullptr)) {
        g_object_unref(content);
        g_object_unref(context);
        delete data;
        return std::string("the bridge's message handler could not be registered");
    }
    g_signal_connect(content, "script-message-with-reply-received::ov", G_CALLBACK(on_bridge_message), data);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page is a small window that changes a few figures a second. Composited, every change is a whole
    // frame through GL, which without a GPU (software GL) costs over half a core while the clock ticks;
    // painted directly, only the changed rectangles are drawn.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    data->view = view;
    if (options.automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), data);
    g_object_unref(context);  // the web view holds it

    GdkRGBA background{spec.background_color.red / 255.0, spec.background_color.green / 255.0,
                       spec.background_color.blue / 255.0, spec.background_color.alpha / 255.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    if (!options.developer_tools) g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu), nullptr);
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(spec.width), static_cast<int>(spec.height));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(spec.label.c_str()), g_free);
    g_object_set_data(G_OBJECT(window), kWebViewKey, view);
    g_object_set_data_full(G_OBJECT(window), "ov-window-data", data,
                           [](gpointer d) { delete static_cast<WindowData*>(d); });
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorated);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    GdkGeometry limits{};
    limits.min_width = static_cast<int>(spec.min_width);
    limits.min_height = static_cast<int>(spec.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(spec.width), static_cast<int>(spec.height));
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (config.window_icon) {
        const WindowIcon& icon = *config.window_icon;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                     icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
        g_object_unref(pixbuf);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = format("window { background-color: rgb({}, {}, {}); }", int(spec.background_color.red),
                              int(spec.background_color.green), int(spec.background_color.blue));
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), data);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, format("{}/{}", kPageOrigin, spec.page).c_str());
    // Mapped after the setup step: mapping costs the loop's first turn a good part of its time, and a start
    // hidden should not map the window only to unmap it again.
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return std::nullopt;
}

void map_main_window() {
    GtkWindow* window = find_window("main");
    if (!window || gtk_widget_get_mapped(GTK_WIDGET(window))) return;
    WindowData* data = window_data(window);
    if (data && data->hidden_before_map) return;
    gtk_widget_show(GTK_WIDGET(window));
}

WindowOps window_ops() {
    WindowOps ops;
    auto with_window = [](auto action) {
        return [action](const std::string& label) -> std::optional<std::string> {
            GtkWindow* window = find_window(label);
            if (!window) return format("window {} not found", label);
            action(window);
            return std::nullopt;
        };
    };
    ops.minimize = with_window([](GtkWindow* w) { gtk_window_iconify(w); });
    ops.hide = with_window([](GtkWindow* w) {
        WindowData* data = window_data(w);
        if (data && !gtk_widget_get_visible(GTK_WIDGET(w))) data->hidden_before_map = true;
        gtk_widget_hide(GTK_WIDGET(w));
    });
    ops.start_dragging = with_window([](GtkWindow* w) {
        // The page asks right after the button went down in its drag region: the pointer is where it started.
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    });
    ops.exit = [](int) { gtk_main_quit(); };
    ops.notify = [](const std::string& title, const std::string& body) { return show_notification(title, body); };
    return ops;
}

bool main_window_exists() { return find_web_view("main") != nullptr; }

void show_main_window() {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer) {
            if (!find_web_view("main")) return G_SOURCE_REMOVE;
            GtkWindow* window = find_window("main");
            gtk_widget_show(GTK_WIDGET(window));
            gtk_window_deiconify(window);
            gtk_window_present(window);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

void on_main_window_close(std::function<void()> on_close) {
    GtkWindow* window = find_window("main");
    if (!window) return;
    auto* handler = new std::function<void()>(std::move(on_close));
    g_signal_connect_data(
        window, "delete-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return TRUE;  // the window stays; the handler decides what becomes of it
        }),
        handler, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
}

TextCallback page_event_listener(PageEvent event) {
    return [event](std::string text) {
        auto script = page_event_script_for(event, text);
        if (!script) {
            OV_DEBUG(kTarget, "Dropped a {} message that is not JSON", page_event_name(event));
            return;
        }
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) {
                if (WebKitWebView* view = find_web_view("main")) {
                    const auto* script = static_cast<std::string*>(data);
                    webkit_web_view_evaluate_javascript(view, script->c_str(), static_cast<gssize>(script->size()),
                                                        nullptr, nullptr, nullptr, nullptr, nullptr);
                }
                return G_SOURCE_REMOVE;
            },
            new std::string(std::move(*script)), [](gpointer data) { delete static_cast<std::string*>(data); });
    };
}

}  // namespace ov::shell
