#include "client/http.h"

#include <curl/curl.h>

namespace ov::client {

std::variant<std::shared_ptr<HttpClient>, std::string> make_http_client(std::chrono::milliseconds default_timeout) {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return std::string(curl_easy_strerror(code));
    CURL* probe = curl_easy_init();
    if (!probe) return std::string("could not create a transfer handle");
    curl_easy_cleanup(probe);
    auto client = std::make_shared<HttpClient>();
    client->default_timeout = default_timeout;
    return client;
}

}  // namespace ov::client
