// A connection of our own to a message bus, kept between calls and never waited for longer than a limit: the
// shared one of g_bus_get_sync ends the process when the bus daemon goes away, and opening one with
// g_dbus_connection_new_for_address_sync has no time limit, so a bus that accepts and never answers would
// hold the caller for good.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>

namespace ov::platform {

inline constexpr std::chrono::milliseconds kBusWait{1000};

struct PendingOpen;

struct BusLink {
    GBusType type = G_BUS_TYPE_SESSION;
    GDBusConnection* connection = nullptr;  // owned; none until opened, or after it closed
    std::shared_ptr<PendingOpen> pending;   // an open that has not finished yet

    explicit BusLink(GBusType bus) : type(bus) {}
    ~BusLink();
    BusLink(const BusLink&) = delete;
    BusLink& operator=(const BusLink&) = delete;
};

// The link's connection, opened when it has none or the one it had closed, waiting at most kBusWait for the
// connection and the bus's greeting. nullptr with the reason in `failure` when there is none within that time.
// The link is the caller's alone: one thread uses it at a time.
GDBusConnection* bus_connection(BusLink& link, std::string& failure);

// One method call on the link's connection with a reply of `reply_type`, waiting at most kBusWait for the
// connection and as long again for the reply. nullptr with the reason in `failure` when there is none; a D-Bus
// error is no reply.
GVariant* call_on_bus(BusLink& link, const char* bus_name, const char* object_path, const char* interface,
                      const char* method, GVariant* parameters, const char* reply_type, std::string& failure);

}  // namespace ov::platform
