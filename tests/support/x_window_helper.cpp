// A window with chosen properties for window-capture tests: Xvfb has no window manager, so the program also
// sets the root's active-window property itself. It prints "ready" when the window is set up and stays until
// standard input closes. Run it under a file name of your choice to choose its process name.
//
//   orvane-x-window [--name UTF8] [--wm-name-latin1 BYTES] [--wm-name-utf8 UTF8] [--class INSTANCE CLASS]
//                   [--no-pid] [--machine HOST] [--unmapped] [--destroy] [--no-active]
//
// --no-active removes the root's active-window property: the server hands a new client the ids of one that
// left, so a stale property would name this window.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return a;
}

void set(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
         const void* data, std::size_t units) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, format, static_cast<std::uint32_t>(units), data);
}

}  // namespace

int main(int argc, char** argv) {
    const char *name = nullptr, *latin1 = nullptr, *utf8_wm_name = nullptr, *machine = nullptr;
    std::string wm_class;
    bool pid = true, mapped = true, destroy = false, active = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--name" && i + 1 < argc) name = argv[++i];
        else if (a == "--wm-name-latin1" && i + 1 < argc) latin1 = argv[++i];
        else if (a == "--wm-name-utf8" && i + 1 < argc) utf8_wm_name = argv[++i];
        else if (a == "--class" && i + 2 < argc) {
            wm_class = std::string(argv[i + 1]) + '\0' + argv[i + 2] + '\0';
            i += 2;
        } else if (a == "--no-pid") pid = false;
        else if (a == "--machine" && i + 1 < argc) machine = argv[++i];
        else if (a == "--unmapped") mapped = false;
        else if (a == "--destroy") destroy = true;
        else if (a == "--no-active") active = false;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    if (name) set(c, w, atom(c, "_NET_WM_NAME"), utf8, 8, name, std::strlen(name));
    if (latin1) set(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, latin1, std::strlen(latin1));
    if (utf8_wm_name) set(c, w, XCB_ATOM_WM_NAME, utf8, 8, utf8_wm_name, std::strlen(utf8_wm_name));
    if (!wm_class.empty()) set(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.data(), wm_class.size());
    if (pid) {
        std::uint32_t self = static_cast<std::uint32_t>(::getpid());
        set(c, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &self, 1);
    }
    if (machine) set(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, machine, std::strlen(machine));
    if (mapped) xcb_map_window(c, w);
    if (active)
        set(c, screen->root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, &w, 1);
    else
        xcb_delete_property(c, screen->root, atom(c, "_NET_ACTIVE_WINDOW"));
    if (destroy) xcb_destroy_window(c, w);
    // A round trip: everything above has reached the server before the test reads it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    xcb_disconnect(c);
    return 0;
}
