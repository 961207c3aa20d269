// The live connection to the service, kept open while someone is signed in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/api/root.h"

namespace ov::agent {

// The body of the thread "ov-live-sync": never returns. It waits for an identity token, looking again every
// 5 s; each live message goes to `on_message` as JSON text.
[[noreturn]] void run_live_sync(std::string api_url, std::shared_ptr<client::ApiClient> api,
                                std::function<void(std::string)> on_message);

}  // namespace ov::agent
