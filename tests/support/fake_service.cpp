#include "support/fake_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <regex>
#include <stdexcept>

namespace ov::test {

namespace {

// httplib files the peer's and its own address among the headers; they were never sent.
bool is_pseudo_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

bool same_text_any_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::pair<std::string, std::string>> decode_pairs(const std::string& text) {
    httplib::Params params;
    httplib::detail::parse_query_text(text, params);
    return {params.begin(), params.end()};
}

std::optional<std::string> find_pair(const std::vector<std::pair<std::string, std::string>>& pairs,
                                     std::string_view name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return value;
    return std::nullopt;
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Answer identity_error(const std::string& message) {
    return Answer::json(400, {{"error", {{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}});
}

Answer service_error(int status, const std::string& message) { return Answer::json(status, {{"error", message}}); }

std::string text_member(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const char* kPageStyle =
    "body{font-family:sans-serif;background:#060e20;color:#e6ebf5;display:flex;justify-content:center;"
    "padding-top:80px}main{width:360px}input,button{display:block;width:100%;margin:8px 0;padding:8px;"
    "box-sizing:border-box}button{background:#3b82f6;color:#fff;border:0;border-radius:4px}"
    "p.hint{color:#8a94a8;font-size:13px}";

std::string page(const std::string& title, const std::string& content) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title><style>" + kPageStyle + "</style></head><body><main><h1>" + html_escape(title) + "</h1>" +
           content + "</main></body></html>";
}

std::string sign_in_form(const std::string& link, const std::string& provider) {
    std::string fields = "<input type=\"hidden\" name=\"link\" value=\"" + html_escape(link) + "\">";
    if (!provider.empty()) fields += "<input type=\"hidden\" name=\"provider\" value=\"" + html_escape(provider) + "\">";
    return "<form method=\"post\" action=\"/link/complete\">" + fields +
           "<input name=\"email\" type=\"email\" placeholder=\"E-mail\" autofocus>"
           "<input name=\"password\" type=\"password\" placeholder=\"Password\">"
           "<button type=\"submit\">Sign in and link the agent</button></form>"
           "<p class=\"hint\">Demo member: " +
           std::string(kDemoEmail) + " / " + kDemoPassword + "</p>";
}

// httplib hands a handler no socket: the connection is found among the process's descriptors by its two ends
// and shut down both ways, so that nothing more goes out on it. httplib's own write of the answer then fails, and
// it closes the descriptor itself. Whether it was found.
bool shut_connection(int local_port, int remote_port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, peer{};
        socklen_t size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) continue;
        size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        if (ntohs(local.sin_port) != local_port || ntohs(peer.sin_port) != remote_port) continue;
        found = ::shutdown(fd, SHUT_RDWR) == 0;
        break;
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::string base64_url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(kAlphabet[(bits >> count) & 0x3F]);
        }
    }
    if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
    return out;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_text_any_case(key, name)) return value;
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::param(std::string_view name) const { return find_pair(params, name); }

std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const { return decode_pairs(body); }

std::optional<std::string> RecordedRequest::form_value(std::string_view name) const { return find_pair(form(), name); }

nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

Answer Answer::json(int status, const nlohmann::json& body) { return Answer{status, body.dump(), "application/json"}; }

Answer Answer::html(int status, std::string body) { return Answer{status, std::move(body), "text/html; charset=utf-8"}; }

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
    // Requests from the test process to this loopback service must never take a detour through a proxy the
    // developer's environment names.
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        const char* old = std::getenv(name);
        std::string value = old && *old ? std::string(old) + ",127.0.0.1,localhost" : "127.0.0.1,localhost";
        ::setenv(name, value.c_str(), 1);
    }

    // An idle kept-alive connection holds its worker this long, and stopping waits for every worker.
    server_->set_keep_alive_timeout(1);
    // An answer goes out as its head and then its body: with Nagle's algorithm the body waits for the peer's
    // delayed acknowledgement of the head.
    server_->set_tcp_nodelay(true);
    // Slow answers hold a worker each: enough of them that the agent's lanes never queue here.
    server_->new_task_queue = [workers = options_.workers] { return new httplib::ThreadPool(workers); };
    install_builtin_routes();
    install_tracking_routes();
    install_event_routes();
    install_settings_routes();
    install_workspace_routes();
    install_view_routes();
    install_update_routes();
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest request;
        request.method = req.method;
        auto mark = req.target.find('?');
        request.path = req.target.substr(0, mark);
        request.query = mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
        request.params = decode_pairs(request.query);
        for (const auto& [name, value] : req.headers)
            if (!is_pseudo_header(name)) request.headers.emplace_back(name, value);
        request.body = req.body;
        request.time = std::chrono::system_clock::now();
        if (options_.keep_log) {
            std::lock_guard lock(mutex_);
            log_.push_back(request);
        }
        Answer answer = dispatch(request);
        bool broken = take_break(request);
        if (request.path.rfind("/api/", 0) == 0) answer.delay = std::max(answer.delay, answer_delay());
        if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
        // A break that finds no connection to break would let the answer through unseen: it fails loudly instead.
        if (broken && !shut_connection(req.local_port, req.remote_port))
            answer = service_error(500, "fake service: the connection to break was not found");
        res.status = answer.status;
        if (answer.dropped) {
            res.set_chunked_content_provider(answer.content_type, [](std::size_t, httplib::DataSink&) { return false; });
        } else if (answer.chunked) {
            auto body = std::make_shared<std::string>(std::move(answer.body));
            res.set_chunked_content_provider(answer.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
                std::size_t piece = std::min<std::size_t>(16384, body->size() - offset);
                if (piece > 0) sink.write(body->data() + offset, piece);
                if (offset + piece >= body->size()) sink.done();
                return true;
            });
        } else {
            res.set_content(answer.body, answer.content_type.c_str());
        }
        if (options_.observer) options_.observer(request, answer.status);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);

    // The HTTP server listens on an internal port; the public one belongs to the live front, which relays
    // every connection but the live upgrades to it.
    int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
    port_ = static_cast<std::uint16_t>(port);
    if (options_.live_front) {
        LiveFront::Options front;
        front.port = options_.port;
        front.backend_port = static_cast<std::uint16_t>(port);
        front.tls = options_.tls;
        front.observer = options_.live_observer;
        front.member_of_token = [this](const std::string& token) {
            std::lock_guard lock(mutex_);
            return member_of_token_locked(token);
        };
        front_ = std::make_unique<LiveFront>(std::move(front));
        port_ = front_->port();
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() ignores a server whose loop has not begun, so the destructor could wait forever otherwise.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
    front_.reset();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeService::url() const {
    return (options_.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void FakeService::push_live(const std::string& member_id, const nlohmann::json& message) {
    if (front_) front_->push_text(message.dump(), member_id);
}

void FakeService::script(const std::string& method, const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    scripts_[method + " " + path].standing = std::move(answer);
}

void FakeService::script_once(const std::string& method, const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    scripts_[method + " " + path].once.push_back(std::move(answer));
}

void FakeService::fail_times(const std::string& method, const std::string& path, int times, const Answer& failure) {
    for (int i = 0; i < times; ++i) script_once(method, path, failure);
}

void FakeService::clear_scripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

void FakeService::break_connection_after(const std::string& method, const std::string& path, const std::string& action) {
    std::lock_guard lock(mutex_);
    breaks_.push_back(Break{method, path, action});
}

void FakeService::forget_connection_breaks() {
    std::lock_guard lock(mutex_);
    breaks_.clear();
}

bool FakeService::take_break(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(breaks_.begin(), breaks_.end(), [&](const Break& b) {
        if (b.method != request.method || b.path != request.path) return false;
        if (b.action.empty()) return true;
        auto body = request.json();
        return body.is_object() && body.value("action", nlohmann::json()) == b.action;
    });
    if (it == breaks_.end()) return false;
    breaks_.erase(it);
    return true;
}

void FakeService::route(const std::string& method, const std::string& pattern, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.push_back(Route{method, pattern, std::move(handler)});
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<RecordedRequest> FakeService::requests(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> found;
    for (const auto& r : log_)
        if (r.method == method && r.path == path) found.push_back(r);
    return found;
}

std::size_t FakeService::count(std::string_view method, std::string_view path) const {
    return requests(method, path).size();
}

void FakeService::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void FakeService::set_outage(bool on) { outage_.store(on); }

void FakeService::set_answer_delay(std::chrono::milliseconds delay) { answer_delay_ms_.store(delay.count()); }

std::chrono::milliseconds FakeService::answer_delay() const {
    return std::chrono::milliseconds(answer_delay_ms_.load());
}
bool FakeService::outage() const { return outage_.load(); }

Answer FakeService::dispatch(const RecordedRequest& request) {
    if (outage_.load() && request.path.rfind("/api/", 0) == 0) return service_error(503, "Service unavailable");
    std::vector<Route> routes;
    {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find(request.method + " " + request.path);
        if (it != scripts_.end()) {
            if (!it->second.once.empty()) {
                Answer answer = std::move(it->second.once.front());
                it->second.once.pop_front();
                return answer;
            }
            if (it->second.standing) return *it->second.standing;
        }
        routes = routes_;
    }
    for (const auto& route : routes) {
        if (route.method != request.method) continue;
        std::smatch match;
        std::regex pattern(route.pattern);
        if (!std::regex_match(request.path, match, pattern)) continue;
        std::vector<std::string> groups;
        for (std::size_t i = 1; i < match.size(); ++i) groups.push_back(match[i].str());
        return route.handler(request, groups);
    }
    return service_error(404, "Not found");
}

std::string FakeService::random_text(std::size_t bytes) {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::string raw(bytes, '\0');
    for (auto& c : raw) c = static_cast<char>(engine() & 0xFF);
    return base64_url(raw);
}

std::string FakeService::web_api_key() const {
    std::lock_guard lock(mutex_);
    return web_api_key_;
}

void FakeService::set_web_api_key(std::string key) {
    std::lock_guard lock(mutex_);
    web_api_key_ = std::move(key);
}

void FakeService::set_token_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    token_lifetime_ = lifetime;
}

Member FakeService::add_member(Member member) {
    std::lock_guard lock(mutex_);
    if (member.id.empty()) member.id = "member-" + std::to_string(++counter_);
    members_[member.id] = member;
    return member;
}

std::optional<Member> FakeService::member_by_email(const std::string& email) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, member] : members_)
        if (member.email == email) return member;
    return std::nullopt;
}

std::string FakeService::mint_id_token(const std::string& member_id, std::int64_t exp) {
    std::lock_guard lock(mutex_);
    nlohmann::json claims = {{"aud", "orvane-fake"}, {"exp", exp}, {"iat", unix_seconds()},
                             {"iss", "https://securetoken.google.com/orvane-fake"},
                             {"sub", member_id}, {"user_id", member_id}};
    auto it = members_.find(member_id);
    if (it != members_.end()) {
        claims["email"] = it->second.email;
        std::string name = it->second.first_name;
        if (!it->second.last_name.empty()) name += (name.empty() ? "" : " ") + it->second.last_name;
        if (!name.empty()) claims["name"] = name;
    }
    std::string token = base64_url(R"({"alg":"RS256","kid":"fake","typ":"JWT"})") + "." + base64_url(claims.dump()) +
                        "." + random_text(32);
    id_tokens_[token] = exp;
    id_token_members_[token] = member_id;
    return token;
}

std::string FakeService::issue_refresh_token(const std::string& member_id) {
    std::lock_guard lock(mutex_);
    std::string token = "rt-" + random_text(24);
    refresh_tokens_[token] = member_id;
    return token;
}

std::pair<std::string, std::string> FakeService::register_device(const std::string& member_id) {
    std::lock_guard lock(mutex_);
    std::string id = "device-" + std::to_string(++counter_);
    std::string secret = "as-" + random_text(24);
    devices_[id] = Device{member_id, secret};
    return {id, secret};
}

std::optional<std::string> FakeService::member_of_token_locked(const std::string& token) const {
    auto exp = id_tokens_.find(token);
    if (exp == id_tokens_.end() || exp->second <= unix_seconds()) return std::nullopt;
    return id_token_members_.at(token);
}

std::optional<std::string> FakeService::bearer_member(const RecordedRequest& request) const {
    auto value = request.header("Authorization");
    if (!value || value->rfind("Bearer ", 0) != 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    return member_of_token_locked(value->substr(7));
}

bool FakeService::complete_link(const std::string& link_token, const std::string& member_id) {
    std::lock_guard lock(mutex_);
    auto it = links_.find(link_token);
    if (it == links_.end() || !members_.count(member_id)) return false;
    it->second.member_id = member_id;
    return true;
}

std::vector<nlohmann::json> FakeService::sent_mails() const {
    std::lock_guard lock(mutex_);
    return mails_;
}

std::optional<Answer> FakeService::check_key(const RecordedRequest& request) const {
    std::lock_guard lock(mutex_);
    if (request.param("key") == web_api_key_) return std::nullopt;
    return identity_error("API key not valid. Please pass a valid API key.");
}

void FakeService::install_builtin_routes() {
    auto unauthorized = [] { return service_error(401, "Unauthorized"); };
    // New tokens for a member, answered by every identity sign-in (the mint takes the lock itself).
    auto tokens_for = [this](const std::string& member_id) {
        std::int64_t lifetime;
        {
            std::lock_guard lock(mutex_);
            lifetime = token_lifetime_.count();
        }
        return std::make_pair(mint_id_token(member_id, unix_seconds() + lifetime), issue_refresh_token(member_id));
    };
    auto sign_in_answer = [this, tokens_for](const std::string& member_id) {
        auto [id_token, refresh] = tokens_for(member_id);
        std::lock_guard lock(mutex_);
        const auto& m = members_.at(member_id);
        return Answer::json(200, {{"email", m.email}, {"expiresIn", std::to_string(token_lifetime_.count())},
                                  {"idToken", id_token}, {"localId", m.id}, {"refreshToken", refresh},
                                  {"registered", true}});
    };

    // --- Service REST API.
    route("GET", "/health", [](const RecordedRequest&, auto&) { return Answer::json(200, {{"status", "ok"}}); });

    route("POST", "/api/activity/agent/link/init", [this](const RecordedRequest&, auto&) {
        std::lock_guard lock(mutex_);
        std::string token = "lt-" + random_text(24);
        std::string secret = "as-" + random_text(24);
        links_[token] = LinkSession{secret, std::nullopt};
        return Answer::json(200, {{"data", {{"agentSecret", secret}, {"linkToken", token}}}});
    });

    route("POST", "/api/activity/agent/link/exchange", [this, tokens_for](const RecordedRequest& r, auto&) {
        auto body = r.json();
        std::string token = text_member(body, "linkToken");
        std::string member_id;
        {
            std::lock_guard lock(mutex_);
            auto it = links_.find(token);
            if (it == links_.end()) return service_error(404, "Link session not found");
            if (it->second.agent_secret != text_member(body, "agentSecret"))
                return service_error(403, "Link session does not belong to this agent");
            if (!it->second.member_id) return service_error(409, "Link not completed yet");
            member_id = *it->second.member_id;
            links_.erase(it);
        }
        auto [id_token, refresh] = tokens_for(member_id);
        auto [device_id, secret] = register_device(member_id);
        return Answer::json(200, {{"data", {{"agentSecret", secret}, {"deviceId", device_id}, {"idToken", id_token},
                                            {"refreshToken", refresh}}}});
    });

    route("POST", "/api/activity/agent/device/register", [this, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        auto [device_id, secret] = register_device(*member);
        return Answer::json(200, {{"data", {{"agentSecret", secret}, {"deviceId", device_id}}}});
    });

    route("POST", "/api/activity/agent/register", [this, unauthorized](const RecordedRequest& r, auto&) {
        if (!bearer_member(r)) return unauthorized();
        return Answer::json(200, {{"data", {{"registered", true}}}});
    });

    route("POST", "/api/activity/agent/reauth", [this](const RecordedRequest& r, auto&) {
        auto body = r.json();
        std::lock_guard lock(mutex_);
        auto it = devices_.find(text_member(body, "deviceId"));
        if (it == devices_.end() || it->second.agent_secret != text_member(body, "agentSecret"))
            return service_error(401, "Device is not linked");
        std::string custom = "ct-" + random_text(24);
        custom_tokens_[custom] = it->second.member_id;
        return Answer::json(200, {{"data", {{"customToken", custom}}}});
    });

    route("POST", "/api/auth/session-bootstrap", [this, unauthorized](const RecordedRequest& r, auto&) {
        if (!bearer_member(r)) return unauthorized();
        return Answer::json(200, {{"data", {{"confirmed", true}}}});
    });

    route("POST", "/api/auth/profile", [this, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        auto body = r.json();
        std::lock_guard lock(mutex_);
        auto& m = members_.at(*member);
        // Only the members the body carries change: a time-zone update keeps the name and phone.
        for (auto [key, field] : {std::pair{"firstName", &m.first_name}, std::pair{"lastName", &m.last_name},
                                  std::pair{"phone", &m.phone}, std::pair{"timezone", &m.timezone}})
            if (body.is_object() && body.contains(key)) *field = text_member(body, key);
        return Answer::json(200, {{"data", {{"firstName", m.first_name}, {"lastName", m.last_name}, {"phone", m.phone},
                                            {"timezone", m.timezone}}}});
    });

    // --- Sign-in site.
    route("GET", "/api/auth/firebase-config", [this](const RecordedRequest&, auto&) {
        std::lock_guard lock(mutex_);
        return Answer::json(200, {{"config", {{"apiKey", web_api_key_}, {"authDomain", "127.0.0.1"},
                                              {"projectId", "orvane-fake"}}}});
    });

    route("POST", "/api/auth/resolve-sign-in-methods", [this](const RecordedRequest& r, auto&) {
        bool known = member_by_email(text_member(r.json(), "email")).has_value();
        return Answer::json(200, {{"methods", known ? nlohmann::json::array({"password"}) : nlohmann::json::array()}});
    });

    // The browser pages of the link hand-off: the member signs in here and the agent's exchange poll then
    // collects the tokens.
    route("GET", "/", [](const RecordedRequest& r, auto&) {
        auto link = r.param("link");
        if (!link) return Answer::html(200, page("Orvane (fake service)", "<p>Open this page from the agent.</p>"));
        return Answer::html(200, page("Sign in to Orvane", sign_in_form(*link, "")));
    });
    route("GET", "/api/auth/google/start", [](const RecordedRequest& r, auto&) {
        return Answer::html(200, page("Sign in with Google (fake)", sign_in_form(r.param("link").value_or(""), "google")));
    });
    route("POST", "/link/complete", [this](const RecordedRequest& r, auto&) {
        auto member = member_by_email(r.form_value("email").value_or(""));
        if (!member || member->password != r.form_value("password").value_or("") || member->disabled)
            return Answer::html(401, page("Sign-in failed", "<p>Wrong e-mail or password. Go back and try again.</p>"));
        if (!complete_link(r.form_value("link").value_or(""), member->id))
            return Answer::html(404, page("Link expired", "<p>Start the sign-in again from the agent.</p>"));
        return Answer::html(200, page("Signed in", "<p>You can return to Orvane Agent now.</p>"));
    });

    // --- Identity service: Secure Token API and Identity Toolkit API.
    route("POST", "/v1/token", [this](const RecordedRequest& r, auto&) {
        if (auto refused = check_key(r)) return *refused;
        if (r.form_value("grant_type") != "refresh_token") return identity_error("INVALID_GRANT_TYPE");
        std::string refresh = r.form_value("refresh_token").value_or("");
        std::string member_id;
        std::int64_t lifetime;
        {
            std::lock_guard lock(mutex_);
            auto it = refresh_tokens_.find(refresh);
            if (it == refresh_tokens_.end()) return identity_error("INVALID_REFRESH_TOKEN");
            member_id = it->second;
            lifetime = token_lifetime_.count();
        }
        std::string id_token = mint_id_token(member_id, unix_seconds() + lifetime);
        return Answer::json(200, {{"access_token", id_token}, {"expires_in", std::to_string(lifetime)},
                                  {"id_token", id_token}, {"project_id", "orvane-fake"},
                                  {"refresh_token", refresh}, {"token_type", "Bearer"}, {"user_id", member_id}});
    });

    route("POST", "/v1/accounts:signInWithPassword", [this, sign_in_answer](const RecordedRequest& r, auto&) {
        if (auto refused = check_key(r)) return *refused;
        auto body = r.json();
        auto member = member_by_email(text_member(body, "email"));
        if (!member || member->password != text_member(body, "password"))
            return identity_error("INVALID_LOGIN_CREDENTIALS");
        if (member->disabled) return identity_error("USER_DISABLED : The user account has been disabled by an administrator.");
        return sign_in_answer(member->id);
    });

    route("POST", "/v1/accounts:signUp", [this, sign_in_answer](const RecordedRequest& r, auto&) {
        if (auto refused = check_key(r)) return *refused;
        auto body = r.json();
        std::string email = text_member(body, "email");
        std::string password = text_member(body, "password");
        if (email.empty()) return identity_error("MISSING_EMAIL");
        if (email.find('@') == std::string::npos) return identity_error("INVALID_EMAIL");
        if (member_by_email(email)) return identity_error("EMAIL_EXISTS");
        if (password.size() < 6) return identity_error("WEAK_PASSWORD : Password should be at least 6 characters");
        Member created = add_member(Member{"", email, password, "", "", "", false});
        return sign_in_answer(created.id);
    });

    route("POST", "/v1/accounts:signInWithCustomToken", [this, sign_in_answer](const RecordedRequest& r, auto&) {
        if (auto refused = check_key(r)) return *refused;
        std::string member_id;
        {
            std::lock_guard lock(mutex_);
            auto it = custom_tokens_.find(text_member(r.json(), "token"));
            if (it == custom_tokens_.end()) return identity_error("INVALID_CUSTOM_TOKEN");
            member_id = it->second;
            custom_tokens_.erase(it);
        }
        return sign_in_answer(member_id);
    });

    route("POST", "/v1/accounts:sendOobCode", [this](const RecordedRequest& r, auto&) {
        if (auto refused = check_key(r)) return *refused;
        auto body = r.json();
        std::string type = text_member(body, "requestType");
        std::string email = text_member(body, "email");
        if (type == "VERIFY_EMAIL") {
            std::lock_guard lock(mutex_);
            auto member = member_of_token_locked(text_member(body, "idToken"));
            if (!member) return identity_error("INVALID_ID_TOKEN");
            email = members_.at(*member).email;
        } else if (type == "PASSWORD_RESET") {
            if (!member_by_email(email)) return identity_error("EMAIL_NOT_FOUND");
        } else {
            return identity_error("INVALID_REQ_TYPE : " + type);
        }
        std::lock_guard lock(mutex_);
        mails_.push_back({{"email", email}, {"requestType", type}});
        return Answer::json(200, {{"email", email}, {"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}});
    });
}

void seed_demo_data(FakeService& service) {
    service.add_member(
        Member{"member-demo", kDemoEmail, kDemoPassword, "Demo", "Member", "+1 555 0100", false, "Europe/Berlin"});
    service.set_notice("2024-06", "Orvane records your active and idle time, the applications and web pages in "
                                  "front and screenshots at random moments while a timer runs.");
    service.set_task_time_tracking("task-demo-1", {{"activeSeconds", 5400}, {"idleSeconds", 300},
                                                   {"taskStatus", "in_progress"}, {"estimatedSeconds", 28800},
                                                   {"hoursPerDay", 8}, {"progressPercent", 18.75},
                                                   {"timerAllowance", {{"workedTodaySeconds", 3600},
                                                                       {"workedTodayOnTaskSeconds", 1800},
                                                                       {"allowedRemainingSeconds", 25200},
                                                                       {"limitReached", false}}},
                                                   {"disableIdleTime", false}, {"idleTimeSeconds", 600}});
    // The short idle allowance: two minutes away from the keyboard stop its timer.
    service.set_task_time_tracking("task-demo-2", {{"activeSeconds", 0}, {"idleSeconds", 0}, {"taskStatus", "todo"},
                                                   {"disableIdleTime", false}, {"idleTimeSeconds", 120}});
    service.set_categories({{{"matchType", "app"}, {"pattern", "firefox-esr"}, {"displayName", "Firefox"}},
                            {{"matchType", "app"}, {"pattern", "code"}, {"displayName", "VS Code"}},
                            {{"matchType", "app"}, {"pattern", "gedit"}, {"displayName", "Text Editor"}},
                            {{"matchType", "url"}, {"pattern", "github.com"}, {"displayName", "GitHub"}}});
    service.set_capture_exclusions({{"apps", {"keepassxc"}}});
    service.set_scoring_settings({{"saturationEvents", 120}, {"windowMs", 60000}, {"screenshotMinDelaySec", 90},
                                  {"screenshotMaxDelaySec", 210}, {"idleThresholdSec", 300}});
    seed_workspace_demo_data(service, "member-demo");
    seed_view_demo_data(service, "member-demo");
}

}  // namespace ov::test
