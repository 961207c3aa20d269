// Screen images from a real X server (an Xvfb display of the test's own, 2560 × 1600, with a picture drawn
// on its root window), and the lock state from a stand-in logind on a private bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gio/gio.h>
#include <xcb/xcb.h>

#include "capture/screen.h"
#include "platform/screen_image.h"
#include "platform/session_lock.h"
#include "support/process.h"

namespace ov::capture {
namespace {

using namespace std::chrono_literals;

std::uint32_t picture_pixel(unsigned x, unsigned y) {
    return (x * 255 / 2559) << 16 | (y * 255 / 1599) << 8 | ((x / 64 + y / 64) % 2 ? 200 : 40);
}

// Draws the picture on the root window, a band of rows at a time (each request under the core size limit).
// The connection stays open: Xvfb starts afresh, root window cleared, when its last client leaves.
void draw_picture(xcb_connection_t* c) {
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    std::vector<std::uint32_t> band(2560 * 16);
    for (unsigned y0 = 0; y0 < 1600; y0 += 16) {
        for (unsigned y = 0; y < 16; ++y)
            for (unsigned x = 0; x < 2560; ++x) band[y * 2560 + x] = picture_pixel(x, y0 + y);
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_put_image_checked(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, 2560, 16, 0,
                                     static_cast<std::int16_t>(y0), 0, 24, static_cast<std::uint32_t>(band.size() * 4),
                                     reinterpret_cast<const std::uint8_t*>(band.data())));
        ASSERT_EQ(error, nullptr) << "PutImage refused: error " << int(error->error_code);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST(ScreenCaptureE2eTest, TheMonitorsPixelsThroughSharedMemoryAndTheCoreRequestAlike) {
    test::XvfbDisplay display("2560x1600x24");
    ::setenv("DISPLAY", display.name().c_str(), 1);
    xcb_connection_t* painter = xcb_connect(display.name().c_str(), nullptr);
    draw_picture(painter);

    auto shared = platform::make_screen_source();
    auto core = platform::make_screen_source({.use_shared_memory = false});
    auto list = shared->monitors();
    ASSERT_FALSE(list.error) << *list.error;
    ASSERT_EQ(list.monitors.size(), 1u);
    EXPECT_EQ(list.monitors[0].width, 2560u);
    EXPECT_EQ(list.monitors[0].height, 1600u);

    auto a = shared->capture(list.monitors[0]);
    auto b = core->capture(list.monitors[0]);
    ASSERT_TRUE(std::holds_alternative<platform::ScreenImage>(a)) << std::get<std::string>(a);
    ASSERT_TRUE(std::holds_alternative<platform::ScreenImage>(b)) << std::get<std::string>(b);
    const auto& x = std::get<platform::ScreenImage>(a);
    const auto& y = std::get<platform::ScreenImage>(b);
    ASSERT_EQ(x.width, 2560u);
    ASSERT_EQ(x.height, 1600u);
    ASSERT_EQ(y.width, 2560u);
    for (unsigned row = 0; row < 1600; row += 37)
        for (unsigned col = 0; col < 2560; col += 13) {
            std::uint32_t p, q;
            std::memcpy(&p, x.data + row * x.stride + col * 4, 4);
            std::memcpy(&q, y.data + row * y.stride + col * 4, 4);
            ASSERT_EQ(p & 0xFFFFFF, q & 0xFFFFFF) << col << "," << row;
            ASSERT_EQ(p & 0xFFFFFF, picture_pixel(col, row)) << col << "," << row;
        }

    // The whole pipeline: a 1280 × 800 baseline JPEG of the picture.
    auto text = screenshot_image_text(*shared, [] { return false; });
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("data:image/jpeg;base64,/9j/"));
    xcb_disconnect(painter);
}

// A stand-in for logind's session object on a private bus of the test's own.
class FakeLogind {
public:
    explicit FakeLogind(bool locked) : locked_(locked) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            GError* error = nullptr;
            gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
            bus_ = address ? g_dbus_connection_new_for_address_sync(
                                 address,
                                 static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                 nullptr, nullptr, &error)
                           : nullptr;
            g_free(address);
            if (bus_) {
                static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
                GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                    "<node><interface name='org.freedesktop.DBus.Properties'><method name='Get'>"
                    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
                    "</method></interface></node>",
                    nullptr);
                g_dbus_connection_register_object(bus_, "/org/freedesktop/login1/session/auto", node->interfaces[0],
                                                  &vtable, this, nullptr, nullptr);
                g_dbus_node_info_unref(node);
                GError* call_error = nullptr;
                GVariant* reply = g_dbus_connection_call_sync(
                    bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                    5000, nullptr, &call_error);
                if (reply) {
                    guint32 result = 0;
                    g_variant_get(reply, "(u)", &result);
                    owned_ = result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
                    g_variant_unref(reply);
                }
                if (call_error) std::fprintf(stderr, "fake logind: %s\n", call_error->message), g_error_free(call_error);
            }
            if (error) std::fprintf(stderr, "fake logind: %s\n", error->message), g_error_free(error);
            g_main_loop_run(loop_);
            if (bus_) {
                g_dbus_connection_close_sync(bus_, nullptr, nullptr);  // the name goes with the connection
                g_object_unref(bus_);
            }
            g_main_context_pop_thread_default(context_);
        });
        test::wait_until([this] { return owned_.load(); }, 5s);
    }
    ~FakeLogind() {
        g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return FALSE; },
                              loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool owned() const { return owned_; }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        const gchar *interface = nullptr, *property = nullptr;
        g_variant_get(parameters, "(&s&s)", &interface, &property);
        if (g_strcmp0(interface, "org.freedesktop.login1.Session") == 0 && g_strcmp0(property, "LockedHint") == 0)
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(v)", g_variant_new_boolean(static_cast<FakeLogind*>(self)->locked_)));
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownProperty", "no");
    }

    bool locked_;
    std::atomic<bool> owned_{false};
    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
};

TEST(SessionLockE2eTest, FollowsLogindsHintAndCountsNoBusAsUnlocked) {
    // This program runs on a private bus (see the test's registration); it stands in for the system bus.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus, 1);
    EXPECT_FALSE(platform::is_session_locked()) << "nobody answers for logind";
    {
        FakeLogind logind(true);
        ASSERT_TRUE(logind.owned());
        EXPECT_TRUE(platform::is_session_locked());
    }
    {
        FakeLogind logind(false);
        ASSERT_TRUE(logind.owned());
        EXPECT_FALSE(platform::is_session_locked());
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_FALSE(platform::is_session_locked());
}

}  // namespace
}  // namespace ov::capture
