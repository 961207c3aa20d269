// The agent's web process extension, which WebKit loads into the web process from the folder beside the
// program: it slows that process's allocator scavenger as the agent slows its own (shell/allocator.h).
#include <webkit2/webkit-web-extension.h>

#include "shell/allocator.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    ov::shell::slow_webkit_scavenger();
}
