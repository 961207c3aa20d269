#include "agent/live_sync.h"

#include <chrono>
#include <thread>

namespace ov::agent {

void run_live_sync(std::string api_url, std::shared_ptr<client::ApiClient> api,
                   std::function<void(std::string)> on_message) {
    (void)api_url;
    (void)on_message;
    // The connection itself comes with the live-sync client; until then the thread only waits for a
    // signed-in member, as it will before every connection.
    while (true) {
        {
            std::lock_guard lock(api->mutex);
            (void)api->id_token;
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
}

}  // namespace ov::agent
