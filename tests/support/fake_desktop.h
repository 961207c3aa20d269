// A desktop's session-bus services for tests, run on the session bus of the test (dbus-run-session): a
// notification daemon that records what it is asked to show, and a status-notifier watcher that records the
// tray items that register, so a test can read and click their menus.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

struct ShownNotification {
    std::string app_icon, summary, body;
};

struct TrayMenuItem {
    int id;
    std::string label;
    bool enabled;
    bool separator;
};

class FakeDesktop {
public:
    FakeDesktop();  // owns the two names once it returns
    ~FakeDesktop();
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    std::vector<ShownNotification> notifications();
    void clear();  // forgets the notifications and the registered items
    // Whether the daemon says it reads markup in bodies ("body-markup"); it does not unless told.
    void advertise_body_markup(bool on);

    // The menu of the last tray item that registered, top level in order; nothing while none has.
    std::optional<std::vector<TrayMenuItem>> tray_menu();
    // Clicks the item of that menu with the label; false when there is no such item, or when the menu refused
    // the click or never answered it (the bus's reason goes to stderr).
    bool click_tray_item(const std::string& label);

    struct Impl;

private:
    void stop();
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov::test
