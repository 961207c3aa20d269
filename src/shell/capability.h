// What the page may ask of the window shell: a list of shell operations granted to one window.
#pragma once

#include <string_view>
#include <vector>

namespace ov::shell {

struct PageCapability {
    std::string_view window;                     // the one window label the grant is for
    std::vector<std::string_view> operations;    // "window:minimize", "opener:open-url", ...
};

// The grant of window "main": the shell's default set for its core and five plug-ins (start at login,
// notifications, URL opener, process control, update) plus seven window actions granted by name.
PageCapability default_page_capability();

// Whether the page in the window with this label may invoke the operation.
bool operation_allowed(const PageCapability& capability, std::string_view window_label, std::string_view operation);

}  // namespace ov::shell
