#include "support/fake_desktop.h"

#include <condition_variable>
#include <cstdio>
#include <gio/gio.h>
#include <stdexcept>
#include <thread>

namespace ov::test {

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

}  // namespace

struct FakeDesktop::Impl {
    std::mutex mutex;
    std::condition_variable ready_changed;
    int names_owned = 0;
    bool failed = false;
    std::vector<ShownNotification> shown;
    bool body_markup = false;
    std::optional<std::pair<std::string, std::string>> item;  // bus name and object path
    guint32 next_id = 1;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;
};

namespace {

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<FakeDesktop::Impl*>(data);
    std::string name = method;
    if (g_strcmp0(interface, "org.freedesktop.Notifications") == 0) {
        if (name == "Notify") {
            const gchar *app_name, *icon, *summary, *body;
            guint32 replaces;
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, nullptr,
                          nullptr, nullptr);
            std::lock_guard lock(impl->mutex);
            impl->shown.push_back({icon, summary, body});
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", impl->next_id++));
        } else if (name == "GetCapabilities") {
            bool markup = false;
            {
                std::lock_guard lock(impl->mutex);
                markup = impl->body_markup;
            }
            const gchar* caps[] = {"body", markup ? "body-markup" : nullptr, nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "orvane", "1", "1.2"));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        return;
    }
    if (name == "RegisterStatusNotifierItem") {
        const gchar* service;
        g_variant_get(parameters, "(&s)", &service);
        std::lock_guard lock(impl->mutex);
        // Items name either their object path on the caller's connection or a bus name of their own.
        if (service[0] == '/') impl->item = std::make_pair(std::string(sender), std::string(service));
        else impl->item = std::make_pair(std::string(service), std::string("/StatusNotifierItem"));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                      gpointer data) {
    auto* impl = static_cast<FakeDesktop::Impl*>(data);
    std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    std::lock_guard lock(impl->mutex);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    if (impl->item) g_variant_builder_add(&builder, "s", (impl->item->first + impl->item->second).c_str());
    return g_variant_builder_end(&builder);
}

const GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {}};

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* impl = static_cast<FakeDesktop::Impl*>(data);
    std::lock_guard lock(impl->mutex);
    ++impl->names_owned;
    impl->ready_changed.notify_all();
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* impl = static_cast<FakeDesktop::Impl*>(data);
    std::lock_guard lock(impl->mutex);
    impl->failed = true;
    impl->ready_changed.notify_all();
}

std::optional<std::string> menu_path(GDBusConnection* connection, const std::string& bus_name, const std::string& path) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, bus_name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string menu = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return menu;
}

}  // namespace

FakeDesktop::FakeDesktop() : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    // A connection of its own: closing it gives the names back for the next fake.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address) {
        impl->connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
    }
    if (!impl->connection) throw std::runtime_error("no session bus: run the test under dbus-run-session");
    impl->thread = std::thread([impl] {
        g_main_context_push_thread_default(impl->context);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        g_dbus_connection_register_object(impl->connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                          &kVTable, impl, nullptr, nullptr);
        g_dbus_connection_register_object(impl->connection, "/StatusNotifierWatcher", node->interfaces[1], &kVTable,
                                          impl, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        for (const char* name : {"org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher"})
            g_bus_own_name_on_connection(impl->connection, name, G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                         on_name_lost, impl, nullptr);
        g_main_loop_run(impl->loop);
        g_main_context_pop_thread_default(impl->context);
    });
    bool owned;
    {
        std::unique_lock lock(impl->mutex);
        impl->ready_changed.wait_for(lock, std::chrono::seconds(10),
                                     [impl] { return impl->names_owned == 2 || impl->failed; });
        owned = impl->names_owned == 2;
    }
    if (!owned) {
        stop();
        throw std::runtime_error("the fake desktop could not own its bus names");
    }
}

FakeDesktop::~FakeDesktop() { stop(); }

void FakeDesktop::stop() {
    if (!impl_->loop) return;
    g_main_loop_quit(impl_->loop);
    impl_->thread.join();
    g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
    g_object_unref(impl_->connection);
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
    impl_->loop = nullptr;
}

std::vector<ShownNotification> FakeDesktop::notifications() {
    std::lock_guard lock(impl_->mutex);
    return impl_->shown;
}

void FakeDesktop::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->shown.clear();
    impl_->item.reset();
}

void FakeDesktop::advertise_body_markup(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->body_markup = on;
}

std::optional<std::vector<TrayMenuItem>> FakeDesktop::tray_menu() {
    std::optional<std::pair<std::string, std::string>> item;
    {
        std::lock_guard lock(impl_->mutex);
        item = impl_->item;
    }
    if (!item) return std::nullopt;
    auto menu = menu_path(impl_->connection, item->first, item->second);
    if (!menu) return std::nullopt;
    const gchar* all_properties[] = {nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        impl_->connection, item->first.c_str(), menu->c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, all_properties), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    std::vector<TrayMenuItem> items;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        TrayMenuItem entry{id, "", true, false};
        const gchar* text = nullptr;
        if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
        const gchar* type = nullptr;
        if (g_variant_lookup(props, "type", "&s", &type)) entry.separator = g_strcmp0(type, "separator") == 0;
        gboolean visible = TRUE;
        g_variant_lookup(props, "visible", "b", &visible);
        if (visible) items.push_back(entry);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return items;
}

bool FakeDesktop::click_tray_item(const std::string& label) {
    auto items = tray_menu();
    if (!items) return false;
    std::optional<std::pair<std::string, std::string>> item;
    {
        std::lock_guard lock(impl_->mutex);
        item = impl_->item;
    }
    auto menu = menu_path(impl_->connection, item->first, item->second);
    if (!menu) return false;
    for (const auto& entry : *items) {
        if (entry.label != label) continue;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            impl_->connection, item->first.c_str(), menu->c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        if (!reply) {
            // The bus's word tells a refused click from an answer that never came.
            std::fprintf(stderr, "The click on tray item %s failed: %s\n", label.c_str(),
                         error ? error->message : "no answer");
            if (error) g_error_free(error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }
    return false;
}

}  // namespace ov::test
