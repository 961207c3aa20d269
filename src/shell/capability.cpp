#include "shell/capability.h"

#include <algorithm>

namespace ov::shell {

PageCapability default_page_capability() {
    return {"main",
            {
                // application information
                "app:name", "app:version", "app:identifier", "app:shell-version", "app:bundle-type",
                "app:supports-multiple-windows", "app:register-listener", "app:remove-listener",
                // events
                "event:listen", "event:unlisten", "event:emit", "event:emit-to",
                // window queries
                "window:get-all-windows", "window:inner-position", "window:outer-position", "window:inner-size",
                "window:outer-size", "window:scale-factor", "window:title", "window:theme", "window:current-monitor",
                "window:primary-monitor", "window:available-monitors", "window:monitor-from-point",
                "window:cursor-position", "window:is-fullscreen", "window:is-minimized", "window:is-maximized",
                "window:is-focused", "window:is-decorated", "window:is-resizable", "window:is-maximizable",
                "window:is-minimizable", "window:is-closable", "window:is-visible", "window:is-enabled",
                "window:is-always-on-top", "window:internal-toggle-maximize", "window:activity-name",
                "window:scene-identifier",
                // window actions granted by name
                "window:close", "window:hide", "window:minimize", "window:unminimize", "window:show",
                "window:set-focus", "window:start-dragging",
                // web views
                "webview:get-all-webviews", "webview:webview-position", "webview:webview-size",
                "webview:internal-toggle-devtools",
                // tray
                "tray:new", "tray:get-by-id", "tray:remove-by-id", "tray:set-icon", "tray:set-icon-as-template",
                "tray:set-icon-with-as-template", "tray:set-menu", "tray:set-show-menu-on-left-click",
                "tray:set-temp-dir-path", "tray:set-title", "tray:set-tooltip", "tray:set-visible",
                // menus
                "menu:new", "menu:create-default", "menu:append", "menu:prepend", "menu:insert", "menu:remove",
                "menu:remove-at", "menu:get", "menu:items", "menu:popup", "menu:text", "menu:set-text",
                "menu:is-enabled", "menu:set-enabled", "menu:is-checked", "menu:set-checked", "menu:set-icon",
                "menu:set-accelerator", "menu:set-as-app-menu", "menu:set-as-window-menu", "menu:set-as-help-menu",
                "menu:set-as-windows-menu",
                // images
                "image:new", "image:from-bytes", "image:from-path", "image:rgba", "image:size",
                // paths
                "path:resolve", "path:resolve-directory", "path:normalize", "path:join", "path:dirname",
                "path:extname", "path:basename", "path:is-absolute",
                // resources
                "resources:close",
                // notifications
                "notification:is-permission-granted", "notification:request-permission",
                "notification:permission-state", "notification:check-permissions", "notification:notify",
                "notification:show", "notification:batch", "notification:cancel", "notification:get-pending",
                "notification:get-active", "notification:remove-active", "notification:register-action-types",
                "notification:register-listener", "notification:create-channel", "notification:delete-channel",
                "notification:list-channels",
                // opening: web, mail and telephone addresses only; revealing a file
                "opener:open-url", "opener:reveal-item-in-dir",
                // process
                "process:exit", "process:restart",
                // application update
                "updater:check", "updater:download", "updater:install", "updater:download-and-install",
                // launch at login
                "autostart:enable", "autostart:disable", "autostart:is-enabled",
            }};
}

bool operation_allowed(const PageCapability& capability, std::string_view window_label, std::string_view operation) {
    if (window_label != capability.window) return false;
    return std::find(capability.operations.begin(), capability.operations.end(), operation) !=
           capability.operations.end();
}

}  // namespace ov::shell
