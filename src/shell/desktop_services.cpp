#include "shell/desktop_services.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include "log.h"
#include "shell/tray.h"
#include "util.h"

namespace ov::shell {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::shell::tray";
constexpr const char* kNotificationTarget = "orvane_agent_lib::shell::notifications";
constexpr const char* kItemIdKey = "ov-tray-item-id";

// ---- tray ----

void on_menu_item(GtkMenuItem* item, gpointer data) {
    const auto* handler = static_cast<std::function<void(std::string_view)>*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id) (*handler)(id);
}

TrayItem tray_item(GtkWidget* widget) {
    // The menu holds its items for the life of the process, as the tray holds the menu.
    return TrayItem{[widget](const std::string& text) { gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str()); },
                    [widget](bool enabled) { gtk_widget_set_sensitive(widget, enabled); }};
}

std::optional<std::string> write_icon(const WindowIcon& icon, const std::string& path) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    if (!pixbuf) return std::string("the window icon could not be read");
    GError* error = nullptr;
    std::string temporary = path + ".new";
    bool saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error ? error->message : "the icon could not be written";
        if (error) g_error_free(error);
        return text;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) return os_error_text(errno);
    return std::nullopt;
}

// The indicator, and what it takes to build it again.
struct TrayIndicator {
    std::string id, icon_name, icon_folder;
    GtkWidget* menu;
    AppIndicator* indicator = nullptr;
    int checks = 0;
};

constexpr guint kIndicatorCheckMs = 2000;
constexpr int kIndicatorChecks = 10;

bool create_indicator(TrayIndicator& tray) {
    tray.indicator = app_indicator_new_with_path(tray.id.c_str(), tray.icon_name.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray.icon_folder.c_str());
    if (!tray.indicator) return false;
    // Indicators have no tooltip; their title is what the panel shows in its place.
    app_indicator_set_title(tray.indicator, kTrayTooltip);
    app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu));
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

// One call on the session bus; nothing when there is no bus or no answer in time.
GVariant* call_session_bus(const char* name, const char* path, const char* interface, const char* method,
                           GVariant* args, const GVariantType* reply_type, int timeout_ms) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args, reply_type,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
    g_object_unref(bus);
    if (error) g_error_free(error);
    return reply;
}

bool status_notifier_watcher_present() {
    GVariant* reply = call_session_bus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                       G_VARIANT_TYPE("(b)"), 1000);
    if (!reply) return false;
    gboolean present = FALSE;
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
    return present;
}

// The indicator looks the session bus up and watches for the panel's watcher at the same time. When the
// watcher is found first (a busy machine reorders the two), the indicator never registers with it and the
// member has no tray. Such an indicator is replaced by a fresh one; a busy machine can reorder that one's
// lookups too, hence a few tries.
gboolean check_indicator(gpointer data) {
    auto* tray = static_cast<TrayIndicator*>(data);
    gboolean connected = FALSE;
    g_object_get(tray->indicator, "connected", &connected, nullptr);
    if (connected || ++tray->checks > kIndicatorChecks) return G_SOURCE_REMOVE;
    if (!status_notifier_watcher_present()) return G_SOURCE_CONTINUE;
    OV_INFO(kTarget, "Tray icon not taken up by the panel; registering it again");
    // The failed lookup kept a reference to the old indicator, so it is taken down by hand: that gives up its
    // place on the bus for the new one.
    g_object_run_dispose(G_OBJECT(tray->indicator));
    g_object_unref(tray->indicator);
    if (!create_indicator(*tray)) {
        OV_WARN(kTarget, "Tray icon could not be created again");
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool tray_host_present() {
    GVariant* reply = call_session_bus(
        "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), 500);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

namespace {

// ---- shortcuts ----

struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
    std::function<void(const ShortcutEvent&)> on_event;
    ShortcutKeyState keys;
};

// Control and Shift, with every mix of the lock modifiers that would otherwise keep the grab from matching.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kModifiers = ControlMask | ShiftMask;

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* xevent = static_cast<XEvent*>(native);
    auto* grab = static_cast<Grab*>(data);
    if (xevent->type != KeyPress && xevent->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (xevent->xkey.keycode != grab->keycode) return GDK_FILTER_CONTINUE;
    unsigned state = xevent->xkey.state & ~(LockMask | Mod2Mask);
    // A release may come after Shift or Control went up; presses must carry exactly the combination.
    bool pressed = xevent->type == KeyPress;
    if (pressed && state != kModifiers) return GDK_FILTER_CONTINUE;
    if (auto event = grab->keys.key_event(grab->shortcut, pressed)) grab->on_event(*event);
    return GDK_FILTER_REMOVE;
}

}  // namespace

std::optional<std::string> build_tray(const EmbeddedAppConfig& config, const std::string& icon_folder,
                                      TrayItems& items, std::function<void(std::string_view id)> on_item) {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return std::string("the tray menu could not be created");
    auto* handler = new std::function<void(std::string_view)>(std::move(on_item));
    g_object_set_data_full(G_OBJECT(menu), "ov-tray-handler", handler,
                           [](gpointer h) { delete static_cast<std::function<void(std::string_view)>*>(h); });

    TrayMenuItems changing;
    for (const TrayMenuEntry& entry : tray_menu_entries()) {
        GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new()
                                           : gtk_menu_item_new_with_label(std::string(entry.text).c_str());
        if (!item) return format("the tray item {} could not be created", entry.id);
        if (!entry.id.empty()) {
            g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strndup(entry.id.data(), entry.id.size()), g_free);
            gtk_widget_set_sensitive(item, entry.enabled);
            g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), handler);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        if (entry.id == "status") changing.status_line = tray_item(item);
        else if (entry.id == "pause") changing.pause = tray_item(item);
        else if (entry.id == "resume") changing.resume = tray_item(item);
        else if (entry.id == "stop") changing.stop = tray_item(item);
    }
    gtk_widget_show_all(menu);
    {
        std::lock_guard lock(items.mutex);
        items.items = std::move(changing);
    }

    // The indicator reads its icon from a file: the window icon goes into a folder only this user can enter.
    std::string icon_name;
    if (config.window_icon) {
        std::string name = config.identifier + "-tray";
        if (auto error = write_icon(*config.window_icon, join_path(icon_folder, name + ".png")))
            OV_WARN(kTarget, "Tray icon not written: {}", *error);
        else
            icon_name = name;
    }
    // The tray keeps its own reference to the menu, so an indicator built again later can take it over.
    g_object_ref_sink(menu);
    auto* tray = new TrayIndicator{config.identifier, icon_name, icon_folder, menu};
    if (!create_indicator(*tray)) {
        delete tray;
        return std::string("the tray icon could not be created");
    }
    // The tray stays for the life of the process; the check ends by itself.
    g_timeout_add(kIndicatorCheckMs, check_indicator, tray);
    return std::nullopt;
}

bool register_global_shortcut(Shortcut shortcut, std::function<void(const ShortcutEvent&)> on_event) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    GdkWindow* root = gdk_get_default_root_window();
    KeyCode keycode = XKeysymToKeycode(xdisplay, shortcut == Shortcut::PauseResume ? XK_p : XK_x);
    if (keycode == 0) return false;

    // Held keys then repeat as presses without releases in between, which the key state folds into one.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(xdisplay, True, &supported);

    gdk_x11_display_error_trap_push(display);
    for (unsigned locks : kLockVariants)
        XGrabKey(xdisplay, keycode, kModifiers | locks, GDK_WINDOW_XID(root), False, GrabModeAsync, GrabModeAsync);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        gdk_x11_display_error_trap_push(display);
        for (unsigned locks : kLockVariants) XUngrabKey(xdisplay, keycode, kModifiers | locks, GDK_WINDOW_XID(root));
        gdk_x11_display_error_trap_pop_ignored(display);
        return false;
    }
    auto* grab = new Grab{shortcut, keycode, std::move(on_event), {}};
    g_object_set_data_full(G_OBJECT(root), shortcut == Shortcut::PauseResume ? "ov-grab-p" : "ov-grab-x", grab,
                           [](gpointer g) { delete static_cast<Grab*>(g); });
    gdk_window_add_filter(root, on_root_event, grab);
    return true;
}

std::optional<std::string> show_notification(std::string_view title, std::string_view body) {
    if (!notify_is_initted() && !notify_init("Orvane Agent")) return std::string("no notification service");
    // A service that reads markup in bodies would take "<" and "&" of a plain text as markup; the text is
    // escaped for those only, since the others show the escapes as they are.
    bool markup = false;
    if (GList* caps = notify_get_server_caps()) {
        for (GList* cap = caps; cap; cap = cap->next)
            if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
        g_list_free_full(caps, g_free);
    }
    std::string summary(title);
    std::string text(body);
    if (markup) {
        gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
        text = escaped;
        g_free(escaped);
    }
    NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    std::optional<std::string> failure;
    if (!notify_notification_show(notification, &error)) {
        failure = error ? error->message : "unknown error";
        OV_DEBUG(kNotificationTarget, "Notification not shown: {}", *failure);
        if (error) g_error_free(error);
    }
    g_object_unref(notification);
    return failure;
}

void notify_tracking(std::string_view word) { show_notification(kNotificationTitle, tracking_notification_body(word)); }

}  // namespace ov::shell
