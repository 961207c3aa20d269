#include "platform/linux/bus_link.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace ov::platform {

// An open under way on a thread of its own, which the caller stops waiting for after kBusWait: a bus that
// never answers holds that thread, not the caller. The next call picks up what it brought.
struct PendingOpen {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // the link is gone: the thread closes what it opened
    GDBusConnection* connection = nullptr;
    std::string failure;
    GCancellable* cancel = g_cancellable_new();

    ~PendingOpen() { g_object_unref(cancel); }
};

namespace {

std::string no_bus(GBusType type) { return type == G_BUS_TYPE_SYSTEM ? "no system bus: " : "no session bus: "; }

std::string take_message(GError* error, const char* otherwise) {
    if (!error) return otherwise;
    g_dbus_error_strip_remote_error(error);
    std::string message = error->message;
    g_error_free(error);
    return message;
}

void drop(GDBusConnection*& connection) {
    if (!connection) return;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    connection = nullptr;
}

void open_connection(GBusType type, const std::shared_ptr<PendingOpen>& pending) {
    GError* error = nullptr;
    GDBusConnection* connection = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, pending->cancel, &error);
    if (address)
        connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, pending->cancel, &error);
    g_free(address);
    std::string failure = connection ? "" : no_bus(type) + take_message(error, "no address");
    if (connection && error) g_error_free(error);
    {
        std::lock_guard lock(pending->mutex);
        if (pending->abandoned) {
            drop(connection);
        } else {
            pending->connection = connection;
            pending->failure = std::move(failure);
        }
        pending->done = true;
    }
    pending->finished.notify_all();
}

}  // namespace

BusLink::~BusLink() {
    drop(connection);
    if (!pending) return;
    std::lock_guard lock(pending->mutex);
    pending->abandoned = true;
    g_cancellable_cancel(pending->cancel);
    drop(pending->connection);
}

GDBusConnection* bus_connection(BusLink& link, std::string& failure) {
    if (link.connection && g_dbus_connection_is_closed(link.connection)) drop(link.connection);
    if (link.connection) return link.connection;
    if (!link.pending) {
        auto pending = std::make_shared<PendingOpen>();
        try {
            std::thread(open_connection, link.type, pending).detach();
        } catch (const std::system_error&) {
            failure = no_bus(link.type) + "no thread to connect on";
            return nullptr;
        }
        link.pending = std::move(pending);
    }
    std::unique_lock lock(link.pending->mutex);
    if (!link.pending->finished.wait_for(lock, kBusWait, [&] { return link.pending->done; })) {
        failure = no_bus(link.type) + "no answer within a second";
        return nullptr;
    }
    link.connection = link.pending->connection;
    link.pending->connection = nullptr;
    failure = link.pending->failure;
    lock.unlock();
    link.pending.reset();
    return link.connection;
}

GVariant* call_on_bus(BusLink& link, const char* bus_name, const char* object_path, const char* interface,
                      const char* method, GVariant* parameters, const char* reply_type, std::string& failure) {
    GDBusConnection* connection = bus_connection(link, failure);
    if (!connection) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, bus_name, object_path, interface, method, parameters,
                                    G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                    static_cast<int>(kBusWait.count()), nullptr, &error);
    if (!reply) {
        failure = std::string(bus_name) + ": " + take_message(error, "no answer");
        // A bus that went away is connected to again at the next call.
        if (g_dbus_connection_is_closed(connection)) drop(link.connection);
    }
    return reply;
}

}  // namespace ov::platform
