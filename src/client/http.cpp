#include "client/http.h"

#include <curl/curl.h>
#include <limits>

#include "config.h"
#include "util.h"

namespace ov::client {

namespace {

constexpr std::size_t kMaxIdleHandles = 8;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A transfer handle borrowed from the client's idle pool and given back, reset, when the exchange ends.
class Transfer {
public:
    explicit Transfer(HttpClient& client) : client_(client) {
        {
            std::lock_guard lock(client_.mutex);
            if (!client_.idle.empty()) {
                handle_ = static_cast<CURL*>(client_.idle.back());
                client_.idle.pop_back();
            }
        }
        if (!handle_) handle_ = curl_easy_init();
    }
    ~Transfer() {
        if (!handle_) return;
        // Reset keeps the handle's connection cache, which is why handles are pooled at all.
        curl_easy_reset(handle_);
        std::lock_guard lock(client_.mutex);
        if (client_.idle.size() < kMaxIdleHandles) {
            client_.idle.push_back(handle_);
        } else {
            curl_easy_cleanup(handle_);
        }
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* get() const { return handle_; }

private:
    HttpClient& client_;
    CURL* handle_ = nullptr;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Control characters (other than a tab) would end the header line early and let a value add headers of its
// own; such a request is refused before anything is sent.
bool is_clean_header_text(std::string_view text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

bool is_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c == ':' || c >= 0x7F) return false;
    return true;
}

// ASCII letters and digits stay, and so do the bytes of `also_plain`; a space becomes "+" when
// `space_as_plus`; every other byte "%XX" with upper-case digits.
std::string percent_encode(std::string_view text, std::string_view also_plain, bool space_as_plus) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     (c != 0 && also_plain.find(static_cast<char>(c)) != std::string_view::npos);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ' && space_as_plus) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// Before the request went out (no connection, no TLS, even when the time ran out on them) the service was not
// reached; after it, the time ran out waiting for the answer, or the connection broke.
TransportFailure failure_kind(CURLcode code, bool request_sent) {
    if (!request_sent) return TransportFailure::Unreachable;
    return code == CURLE_OPERATION_TIMEDOUT ? TransportFailure::TimedOut : TransportFailure::Broken;
}

}  // namespace

HttpClient::~HttpClient() {
    for (void* handle : idle) curl_easy_cleanup(static_cast<CURL*>(handle));
}

std::variant<std::shared_ptr<HttpClient>, std::string> make_http_client(std::chrono::milliseconds default_timeout) {
    static std::once_flag once;
    static CURLcode init_code = CURLE_OK;
    std::call_once(once, [] { init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init_code != CURLE_OK) return std::string(curl_easy_strerror(init_code));
    CURL* probe = curl_easy_init();
    if (!probe) return std::string("could not create a transfer handle");
    auto client = std::make_shared<HttpClient>();
    client->default_timeout = default_timeout;
    client->idle.push_back(probe);
    return client;
}

HttpResult send(HttpClient& client, const HttpRequest& request) {
    Slist headers;
    for (const auto& [name, value] : request.headers) {
        if (!is_header_name(name) || !is_clean_header_text(value)) return TransportError{"invalid header value"};
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return TransportError{"out of memory"};
        (void)headers.release();
        headers.reset(grown);
    }
    // Large bodies would otherwise wait for a "100 Continue" that some servers never send.
    if (request.body) {
        curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
        if (!grown) return TransportError{"out of memory"};
        (void)headers.release();
        headers.reset(grown);
    }

    Transfer transfer(client);
    CURL* curl = transfer.get();
    if (!curl) return TransportError{"could not create a transfer handle"};

    char error[CURL_ERROR_SIZE] = {0};
    std::string body;
    auto timeout = request.timeout.value_or(client.default_timeout);

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect must not carry a token out of TLS; only a development service on this machine may send its
    // own plain-HTTP addresses.
#ifdef ORVANE_DEV_BUILD
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, is_loopback_http(request.url) ? "http,https" : "https");
#else
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#endif
    // Only reads follow a redirect. A write re-sent elsewhere (or turned into a bodiless POST on 301 to 303)
    // could be taken as done when the service never saw it: its 3xx is the refusal the caller judges.
    bool reads_only = request.method == "GET" || request.method == "HEAD";
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, reads_only ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // A write goes out once. When a connection kept alive from an earlier exchange breaks before any byte of the
    // answer, libcurl takes it for one the server had closed while idle and sends the request again on a new one,
    // unseen, though the service may have applied the first. It does so only on a reused connection, so a write
    // always takes a new one: a break after it went out is then an answer lost (request_sent), which the caller's
    // own reads settle. (A body read through a callback with no seek callback would make that retry's rewind
    // fail instead, but whether a retry rewinds at all depends on how much of the body had gone out, which has
    // changed between libcurl versions; a connection that was never reused is never retried on any of them.)
    // Reads, which may go out twice, keep their connections.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, reads_only ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method != "GET" && request.method != "HEAD") {
        // An empty body still says so ("Content-Length: 0"); some servers refuse a POST without a length.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        std::string description = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
        // The transfer began once the connection (and TLS) stood: from there the request was on its way.
        curl_off_t began = 0;
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &began);
        return TransportError{std::move(description), began > 0, failure_kind(code, began > 0)};
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{status, std::move(body)};
}

std::optional<long> loopback_get(const std::string& url, std::chrono::milliseconds timeout) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // A proxy named in the environment must not carry a request meant for this machine elsewhere.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
        return size * count;
    });
    long status = 0;
    bool answered = curl_easy_perform(curl) == CURLE_OK;
    if (answered) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (!answered) return std::nullopt;
    return status;
}

HttpRequest json_request(std::string method, std::string url, const nlohmann::json& body) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.emplace_back("Content-Type", "application/json");
    // Text that is not valid UTF-8 is sent with U+FFFD in its place rather than not at all.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return request;
}

const nlohmann::json* json_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* json_string(const nlohmann::json& object, const char* key) {
    const auto* value = json_member(object, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::uint64_t> json_count(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> json_int64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
    // The parser takes a NUL byte for the end of the text and would accept whatever follows it; JSON text
    // never holds one.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string json_error_text(const nlohmann::json::exception& error) {
    // The reader's numbers: 101 is a syntax error, 406 a number too large for a double.
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error))
        return error.id == 101 ? format("syntax error at byte {}", parse->byte)
                               : format("parse error {} at byte {}", error.id, parse->byte);
    if (error.id == 406) return "number overflow";
    return format("JSON error {}", error.id);
}

std::string form_urlencode(std::string_view text) { return percent_encode(text, "*-._", true); }

std::string encode_component(std::string_view text) { return percent_encode(text, "-._~", false); }

}  // namespace ov::client
