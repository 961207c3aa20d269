#include "client/api/root.h"

namespace ov::client {

std::shared_ptr<ApiClient> make_api_client(std::string base_url, std::string auth_base_url,
                                           std::shared_ptr<HttpClient> http) {
    auto api = std::make_shared<ApiClient>();
    api->base_url = std::move(base_url);
    api->identity.auth_base_url = std::move(auth_base_url);
    api->identity.http = http;
    api->rest_http = std::move(http);
    return api;
}

}  // namespace ov::client
