// The live connection: its URL, the re-serialised messages, the connection against the fake service's live
// endpoint (plain and TLS), and its close on sign-out and on another account's sign-in. Timings are scaled
// down to milliseconds; the order of events is what the agent's own timings give.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "agent/account.h"
#include "agent/controller.h"
#include "agent/live_sync.h"
#include "client/http.h"
#include "state.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/memory_keychain.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "util.h"

namespace ov::agent {
namespace {

using namespace std::chrono_literals;
using test::LiveFrame;

constexpr const char* kLive = "orvane_agent_lib::agent::live_sync] ";
constexpr const char* kLiveWarning = "WARN  orvane_agent_lib::agent::live_sync] ";

LiveSyncTimings fast_timings() {
    return {.token_wait = 50ms, .pause = 300ms, .connect_timeout = 1000ms, .read_timeout = 100ms, .keep_alive = 300ms};
}

// The TLS handshake runs under the read limit too, and on a loaded machine with the sanitizers it takes longer than
// the fast timings' 100 ms: these cases are about how a session ends, not about silence.
LiveSyncTimings tls_timings() {
    LiveSyncTimings timings = fast_timings();
    timings.read_timeout = 10s;
    return timings;
}

std::int64_t in_an_hour() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
           3600;
}

// What reached the sink; shared with the live-sync thread, which may outlive a failed expectation.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> messages;

    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::function<void(std::string)> sink() {
        return [this](std::string text) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(text));
        };
    }
};

// The thread's loop, stopped (and its connection closed) when the object goes.
class LoopThread {
public:
    LoopThread(std::string api_url, std::shared_ptr<client::ApiClient> api, std::shared_ptr<LiveSyncHandle> handle,
               std::function<void(std::string)> sink, LiveSyncTimings timings = fast_timings())
        : handle_(std::move(handle)),
          thread_([=, handle = handle_](std::stop_token stop) {
              live_sync_loop(api_url, api, sink, handle, timings, stop);
          }) {}
    ~LoopThread() {
        thread_.request_stop();
        drop_live_connection(*handle_);
    }

private:
    std::shared_ptr<LiveSyncHandle> handle_;
    std::jthread thread_;
};

std::size_t count_frames(const test::LiveFront& live, LiveFrame::Kind kind, const std::string& payload) {
    std::size_t n = 0;
    for (const auto& f : live.frames())
        if (f.kind == kind && f.payload == payload) ++n;
    return n;
}

// --- Derivation and encoding ---------------------------------------------------------------------------------

TEST(LiveSyncUrl, DerivedFromTheApiBaseUrlOrRefusedWithTheUrl) {
    struct Case {
        std::string api_url;
        std::string expected;  // the URL for token "t", or the error text
    };
    const std::vector<Case> cases = {
        {"https://api.orvane.test", "wss://api.orvane.test:443/api/presence/ws?token=t"},
        {"http://127.0.0.1:8080/v1/base", "ws://127.0.0.1:8080/api/presence/ws?token=t"},
        {"http://Api.Orvane.TEST", "ws://Api.Orvane.TEST:80/api/presence/ws?token=t"},
        {"https://h:+0443/x", "wss://h:443/api/presence/ws?token=t"},
        {"http://h:0", "ws://h:0/api/presence/ws?token=t"},
        {"http://h:65535", "ws://h:65535/api/presence/ws?token=t"},
        {"http://[::1]:9000", "ws://[::1]:9000/api/presence/ws?token=t"},
        {"http://h:65536", "bad port in API URL: http://h:65536"},
        {"http://h:", "bad port in API URL: http://h:"},
        {"http://h:+", "bad port in API URL: http://h:+"},
        {"http://h:80a", "bad port in API URL: http://h:80a"},
        {"http://h:-1", "bad port in API URL: http://h:-1"},
        {"http://h:99999999999999999999", "bad port in API URL: http://h:99999999999999999999"},
        {"HTTPS://h", "unrecognized API URL scheme: HTTPS://h"},
        {"ftp://h", "unrecognized API URL scheme: ftp://h"},
        {"http:/", "unrecognized API URL scheme: http:/"},
        {"", "unrecognized API URL scheme: "},
    };
    for (const auto& c : cases) {
        auto derived = live_endpoint(c.api_url);
        std::string got = std::holds_alternative<std::string>(derived)
                              ? std::get<std::string>(derived)
                              : live_sync_url(std::get<LiveEndpoint>(derived), "t");
        EXPECT_EQ(got, c.expected) << c.api_url;
    }
    EXPECT_TRUE(std::get<LiveEndpoint>(live_endpoint("https://h")).tls);
    EXPECT_FALSE(std::get<LiveEndpoint>(live_endpoint("http://h")).tls);
}

TEST(LiveSyncUrl, TokenIsPercentEncodedOutsideTheUnreservedSet) {
    EXPECT_EQ(live_sync_target("a+b/c="), "/api/presence/ws?token=a%2Bb%2Fc%3D");
    EXPECT_EQ(live_sync_target("eyJhbGci.eyJzdWIi-_x.Sig~9"), "/api/presence/ws?token=eyJhbGci.eyJzdWIi-_x.Sig~9");
    EXPECT_EQ(live_sync_target("a b&c\xC3\xA9"), "/api/presence/ws?token=a%20b%26c%C3%A9");
    EXPECT_EQ(live_sync_target(""), "/api/presence/ws?token=");
}

// --- Re-serialisation ----------------------------------------------------------------------------------------

TEST(LiveSyncMessage, WrittenAgainAsCompactJsonInKeyOrder) {
    struct Case {
        std::string received;
        std::string handed_on;
    };
    const std::vector<Case> cases = {
        {R"({"b": 1, "a": [true, null]})", R"({"a":[true,null],"b":1})"},
        {R"({"k": 1, "k": 2})", R"({"k":2})"},
        {" 42 ", "42"},
        {R"("just a string")", R"("just a string")"},
        {"1.50", "1.5"},
        {"0.1", "0.1"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {R"("\u00e9\/")", "\"\xC3\xA9/\""},
        {R"("tab\there \u0001")", R"("tab\there \u0001")"},
        {"{\"z\":{\"y\":[],\"x\":{}}}", R"({"z":{"x":{},"y":[]}})"},
    };
    for (const auto& c : cases) {
        LiveMessage m = reserialize_live_message(c.received);
        ASSERT_TRUE(m.json) << c.received << ": " << m.error;
        EXPECT_EQ(*m.json, c.handed_on) << c.received;
    }
}

TEST(LiveSyncMessage, NotJsonIsRefusedWithTheReadersDescription) {
    for (std::string text : {std::string("hello"), std::string(""), std::string("{\"a\":1"),
                             std::string("\"raw \x01 control\""), std::string("\"bad \xC3\x28 utf8\""),
                             std::string("1e400")}) {
        LiveMessage m = reserialize_live_message(text);
        EXPECT_FALSE(m.json) << text;
        EXPECT_FALSE(m.error.empty()) << text;
    }
    EXPECT_EQ(reserialize_live_message("1e400").error, "number overflow");
    // Only where the reader stopped, never what it read there.
    LiveMessage cut = reserialize_live_message(R"({"note":"a secret value)");
    EXPECT_EQ(cut.error, "syntax error at byte 24");
}

TEST(LiveSyncMessage, NestingIsBoundedAt128Levels) {
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_EQ(reserialize_live_message(nested(kMaxLiveDepth)).json, nested(kMaxLiveDepth));
    std::string objects;
    for (int i = 0; i < kMaxLiveDepth; ++i) objects += "{\"a\":";
    EXPECT_TRUE(reserialize_live_message(objects + "1" + std::string(kMaxLiveDepth, '}')).json);

    for (const std::string& deep : {nested(kMaxLiveDepth + 1), std::string(200000, '[')}) {
        LiveMessage m = reserialize_live_message(deep);
        EXPECT_FALSE(m.json);
        EXPECT_EQ(m.error, "nesting deeper than 128 levels");
    }
}

// --- Against the fake service --------------------------------------------------------------------------------

class LiveSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
        token_ = fake_.mint_id_token(member_, in_an_hour());
        api_ = test::api_client_for(fake_);
    }

    void TearDown() override {
        std::string all = log_.text();
        EXPECT_EQ(all.find("token="), std::string::npos);
        EXPECT_EQ(all.find(token_), std::string::npos);
    }

    void sign_in(const std::string& token) {
        std::lock_guard lock(api_->mutex);
        api_->id_token = token;
    }

    std::unique_ptr<LoopThread> start_loop(LiveSyncTimings timings = fast_timings()) {
        return std::make_unique<LoopThread>(fake_.url(), api_, handle_, seen_.sink(), timings);
    }

    bool wait_open(std::size_t accepted = 1, std::chrono::milliseconds limit = 3s) {
        return test::wait_until(
            [&] { return fake_.live().accepted_connections() >= accepted && fake_.live().open_connections() == 1; },
            limit);
    }

    test::LogCapture log_;
    test::FakeService fake_;
    std::string member_;
    std::string token_;
    std::shared_ptr<client::ApiClient> api_;
    std::shared_ptr<LiveSyncHandle> handle_ = std::make_shared<LiveSyncHandle>();
    Seen seen_;
};

TEST_F(LiveSyncTest, HandshakeCarriesOnlyTheRequiredHeadersAndTheTokenInTheQuery) {
    sign_in(token_);
    auto loop = start_loop();
    ASSERT_TRUE(wait_open());
    auto upgrade = fake_.live().upgrades().at(0);
    EXPECT_EQ(upgrade.method, "GET");
    EXPECT_EQ(upgrade.target, "/api/presence/ws?token=" + client::encode_component(token_));
    std::vector<std::string> names;
    for (const auto& [name, value] : upgrade.headers) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                               "Upgrade"}));
    EXPECT_EQ(upgrade.header("Host"), "127.0.0.1:" + std::to_string(fake_.port()));
    EXPECT_EQ(upgrade.header("Sec-WebSocket-Version"), "13");
    EXPECT_TRUE(test::wait_until([&] { return log_.contains(std::string(kLive) + "[live-sync] connected"); }, 2s));
    // The REST API on the same port still answers, through the front.
    EXPECT_TRUE(client::probe_health(*api_->rest_http, fake_.url()));
}

TEST_F(LiveSyncTest, TextsReachTheSinkReSerialisedAndEverythingElseReachesNothing) {
    sign_in(token_);
    auto loop = start_loop();
    ASSERT_TRUE(wait_open());
    fake_.live().push_text(R"({"b": 1, "a": [true, null]})");
    fake_.live().push_text("not json");
    fake_.live().push_text(R"({"token":")" + token_);  // cut short: the reader stops inside a secret
    fake_.live().push_binary(R"({"binary":true})");
    fake_.live().push_ping("are-you-there");
    fake_.live().push_text(std::string(200000, '['));
    fake_.live().push_text(R"("after")");
    ASSERT_TRUE(test::wait_until([&] { return seen_.get().size() >= 2; }, 3s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seen_.get(), (std::vector<std::string>{R"({"a":[true,null],"b":1})", R"("after")"}));
    EXPECT_EQ(count_frames(fake_.live(), LiveFrame::Kind::Pong, "are-you-there"), 1u);
    EXPECT_TRUE(log_.contains("[live-sync] dropped non-JSON frame: syntax error at byte 2\n"));
    EXPECT_TRUE(log_.contains(format("[live-sync] dropped non-JSON frame: syntax error at byte {}\n", token_.size() + 11)));
    EXPECT_TRUE(log_.contains("[live-sync] dropped non-JSON frame: nesting deeper than 128 levels"));
    EXPECT_EQ(fake_.live().accepted_connections(), 1u);  // the same connection throughout
    EXPECT_EQ(fake_.live().open_connections(), 1u);
}

TEST_F(LiveSyncTest, CloseFromTheServiceIsANormalEndAndTheNextConnectionUsesThatMomentsToken) {
    sign_in(token_);
    auto loop = start_loop();
    ASSERT_TRUE(wait_open());
    std::string second = fake_.mint_id_token(member_, in_an_hour() + 60);
    sign_in(second);  // a refresh: the open connection stays
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake_.live().open_connections(), 1u);

    auto closed_at = std::chrono::steady_clock::now();
    fake_.live().close_all(1000);
    ASSERT_TRUE(wait_open(2));
    auto reopened = std::chrono::steady_clock::now() - closed_at;
    EXPECT_GE(reopened, fast_timings().pause - 20ms);
    EXPECT_EQ(fake_.live().upgrades().at(1).target, live_sync_target(second));
    EXPECT_FALSE(log_.contains(kLiveWarning));
}

TEST_F(LiveSyncTest, SilentServiceGetsAKeepAliveEveryThirdReadTimeOut) {
    sign_in(token_);
    auto loop = start_loop();
    ASSERT_TRUE(wait_open());
    auto opened = std::chrono::steady_clock::now();
    const std::string ping = R"({"type":"ping"})";
    ASSERT_TRUE(test::wait_until([&] { return count_frames(fake_.live(), LiveFrame::Kind::Text, ping) >= 1; }, 2s));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 250ms);  // the open was seen a little late
    std::this_thread::sleep_for(1000ms);
    // About one per 300 ms: never one per read time-out (100 ms).
    std::size_t sent = count_frames(fake_.live(), LiveFrame::Kind::Text, ping);
    EXPECT_GE(sent, 3u);
    EXPECT_LE(sent, 5u);
}

TEST_F(LiveSyncTest, ServiceSpeakingMoreOftenThanTheReadTimeOutGetsNoKeepAlive) {
    sign_in(token_);
    // A read time-out well above the pushes' spacing, so a busy machine's late push is no silence.
    auto timings = fast_timings();
    timings.read_timeout = 250ms;
    auto loop = start_loop(timings);
    ASSERT_TRUE(wait_open());
    for (int i = 0; i < 20; ++i) {
        fake_.live().push_text(R"({"tick":)" + std::to_string(i) + "}");
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(count_frames(fake_.live(), LiveFrame::Kind::Text, R"({"type":"ping"})"), 0u);
    EXPECT_EQ(seen_.get().size(), 20u);
}

TEST_F(LiveSyncTest, FailuresEndWithTheirTextAndAreRetriedAfterThePause) {
    LiveSyncHandle handle;
    auto timings = fast_timings();

    fake_.live().stall_handshakes(true);
    auto started = std::chrono::steady_clock::now();
    auto stalled = live_sync_session(fake_.url(), token_, seen_.sink(), timings, handle, 0);
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->rfind("handshake failed: ", 0), 0u) << *stalled;
    EXPECT_GE(std::chrono::steady_clock::now() - started, timings.read_timeout - 10ms);
    fake_.live().stall_handshakes(false);

    auto refused = live_sync_session("http://127.0.0.1:" + std::to_string(test::unused_port()), token_, seen_.sink(),
                                     timings, handle, 0);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "connect failed: Connection refused");

    auto expired = fake_.mint_id_token(member_, in_an_hour() - 7200);
    auto declined = live_sync_session(fake_.url(), expired, seen_.sink(), timings, handle, 0);
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->rfind("handshake failed: ", 0), 0u) << *declined;

    auto dns = live_sync_session("http://no-such-host.invalid:80", token_, seen_.sink(), timings, handle, 0);
    ASSERT_TRUE(dns);
    EXPECT_EQ(dns->rfind("dns lookup for no-such-host.invalid failed: ", 0), 0u) << *dns;

    // The loop logs each end and tries again after the pause.
    sign_in(token_);
    auto loop = std::make_unique<LoopThread>("ftp://nowhere", api_, handle_, seen_.sink());
    std::this_thread::sleep_for(fast_timings().pause * 2 + 100ms);
    loop.reset();
    std::string text = log_.text();
    std::size_t warnings = 0;
    for (auto at = text.find("[live-sync] unrecognized API URL scheme: ftp://nowhere"); at != std::string::npos;
         at = text.find("[live-sync] unrecognized API URL scheme: ftp://nowhere", at + 1))
        ++warnings;
    EXPECT_GE(warnings, 2u);
    EXPECT_LE(warnings, 4u);
}

TEST_F(LiveSyncTest, DroppedConnectionOrOversizedMessageEndsWithAReadFailure) {
    sign_in(token_);
    auto loop = start_loop();
    ASSERT_TRUE(wait_open());
    fake_.live().drop_all();
    ASSERT_TRUE(test::wait_until([&] { return log_.contains("[live-sync] read failed: "); }, 2s));
    ASSERT_TRUE(wait_open(2));

    fake_.live().push_text("\"" + std::string(1024 * 1024 - 2, 'a') + "\"");  // exactly 1 MiB: taken
    ASSERT_TRUE(test::wait_until([&] { return seen_.get().size() == 1; }, 3s));
    test::LogCapture after;
    fake_.live().push_text("\"" + std::string(1024 * 1024 - 1, 'a') + "\"");
    EXPECT_TRUE(test::wait_until([&] { return after.contains("[live-sync] read failed: "); }, 3s));
    EXPECT_TRUE(wait_open(3));
    EXPECT_EQ(seen_.get().size(), 1u);
}

TEST_F(LiveSyncTest, NobodySignedInMeansNoConnectionUntilASignIn) {
    auto loop = start_loop();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fake_.live().upgrades().empty());
    auto signed_in = std::chrono::steady_clock::now();
    sign_in(token_);
    ASSERT_TRUE(wait_open());
    EXPECT_LE(std::chrono::steady_clock::now() - signed_in, fast_timings().token_wait + 500ms);
}

TEST_F(LiveSyncTest, ADropBeforeTheConnectionOpensKeepsTheCopiedTokenFromConnecting) {
    std::uint64_t noted;
    {
        std::lock_guard lock(handle_->mutex);
        noted = handle_->generation;
    }
    drop_live_connection(*handle_);
    EXPECT_EQ(live_sync_session(fake_.url(), token_, seen_.sink(), fast_timings(), *handle_, noted), std::nullopt);
    EXPECT_EQ(fake_.live().request_heads(), 0u);
}

// --- Sign-out and another account ----------------------------------------------------------------------------

class LiveSyncAccountTest : public LiveSyncTest {
protected:
    void SetUp() override {
        LiveSyncTest::SetUp();
        AgentConfig config;
        config.api_url = config.auth_url = config.identity_url = fake_.url();
        config.token_file = temp_.file("tokens.json");
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        state_ = make_app_state(config, http, std::make_shared<test::MemoryKeychain>(), 0);
        api_ = state_->api_client;
        handle_ = state_->live_sync;
    }
    void TearDown() override {
        sign_out_agent(state_);
        LiveSyncTest::TearDown();
    }

    test::TempDir temp_;
    AppStateHandle state_;
};

TEST_F(LiveSyncAccountTest, SignOutClosesTheOpenConnectionAndNoneFollowsUntilASignIn) {
    on_account_linked(state_, token_, "refresh-1");
    auto loop = start_loop();
    ASSERT_TRUE(wait_open());

    sign_out_agent(state_);
    ASSERT_TRUE(test::wait_until([&] { return fake_.live().open_connections() == 0; }, 1s));
    EXPECT_EQ(count_frames(fake_.live(), LiveFrame::Kind::Close, "1000"), 1u);
    std::this_thread::sleep_for(fast_timings().pause * 3);
    EXPECT_EQ(fake_.live().upgrades().size(), 1u);
    EXPECT_FALSE(log_.contains("[live-sync] read failed"));

    on_account_linked(state_, token_, "refresh-1");
    EXPECT_TRUE(wait_open(2));
}

TEST_F(LiveSyncAccountTest, AnotherAccountReconnectsWithItsTokenWhileARefreshKeepsTheConnection) {
    on_account_linked(state_, token_, "refresh-1");
    auto loop = start_loop();
    ASSERT_TRUE(wait_open());

    on_account_linked(state_, fake_.mint_id_token(member_, in_an_hour() + 30), "refresh-2");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fake_.live().accepted_connections(), 1u);
    EXPECT_EQ(fake_.live().open_connections(), 1u);

    std::string grace = fake_.add_member({.email = "grace@orvane.test", .password = "pw"}).id;
    std::string other = fake_.mint_id_token(grace, in_an_hour());
    on_account_linked(state_, other, "refresh-3");
    ASSERT_TRUE(test::wait_until([&] { return fake_.live().accepted_connections() == 2; }, 3s));
    EXPECT_EQ(fake_.live().upgrades().back().target, live_sync_target(other));
    EXPECT_EQ(count_frames(fake_.live(), LiveFrame::Kind::Close, "1000"), 1u);
    fake_.push_live(member_, {{"for", "ada"}});
    fake_.push_live(grace, {{"for", "grace"}});
    ASSERT_TRUE(test::wait_until([&] { return !seen_.get().empty(); }, 2s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seen_.get(), (std::vector<std::string>{R"({"for":"grace"})"}));
}

// --- TLS -----------------------------------------------------------------------------------------------------

class LiveSyncTlsTest : public LiveSyncTest {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        certs_ = new test::TestCertificates(test::make_test_certificates(dir_->path()));
        // OpenSSL reads it whenever a context loads the default paths, as for any program.
        ::setenv("SSL_CERT_FILE", certs_->ca_file.c_str(), 1);
    }

    // A TLS front with the given leaf; answers whether the session connected, and its end.
    // How the service ends the connection.
    enum class End { Close, CloseThenCut, Drop };

    std::optional<std::string> session_against(const test::TlsFiles& leaf, const std::string& host,
                                               test::FakeService*& out, End how = End::Close) {
        test::FakeService::Options options;
        options.tls = leaf;
        tls_fake_ = std::make_unique<test::FakeService>(options);
        out = tls_fake_.get();
        std::string member = tls_fake_->add_member({.email = "tls@orvane.test", .password = "pw"}).id;
        std::string token = tls_fake_->mint_id_token(member, in_an_hour());
        std::string url = "https://" + host + ":" + std::to_string(tls_fake_->port());
        LiveSyncHandle handle;
        auto end = std::async(std::launch::async, [&] {
            return live_sync_session(url, token, seen_.sink(), tls_timings(), handle, 0);
        });
        test::wait_until([&] {
            return tls_fake_->live().open_connections() == 1 || end.wait_for(0s) == std::future_status::ready;
        }, 3s);
        if (how == End::Close) tls_fake_->live().close_all(1000);
        if (how == End::CloseThenCut) tls_fake_->live().close_then_cut_all(1000);
        if (how == End::Drop) tls_fake_->live().drop_all();
        return end.get();
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline test::TestCertificates* certs_ = nullptr;
    std::unique_ptr<test::FakeService> tls_fake_;
};

TEST_F(LiveSyncTlsTest, TrustedLeafConnectsWithTheHostAsServerName) {
    test::FakeService* fake = nullptr;
    EXPECT_EQ(session_against(certs_->localhost, "localhost", fake), std::nullopt);
    ASSERT_EQ(fake->live().accepted_connections(), 1u);
    EXPECT_EQ(fake->live().upgrades().at(0).sni, "localhost");
    EXPECT_EQ(fake->live().upgrades().at(0).header("Host"), "localhost:" + std::to_string(fake->port()));
}

TEST_F(LiveSyncTlsTest, IpLiteralWithAnIpNameConnectsWithoutServerName) {
    test::FakeService* fake = nullptr;
    EXPECT_EQ(session_against(certs_->localhost, "127.0.0.1", fake), std::nullopt);
    ASSERT_EQ(fake->live().accepted_connections(), 1u);
    EXPECT_EQ(fake->live().upgrades().at(0).sni, "");
}

TEST_F(LiveSyncTlsTest, CloseFrameThenAConnectionCutWithoutCloseNotifyIsANormalEnd) {
    test::FakeService* fake = nullptr;
    EXPECT_EQ(session_against(certs_->localhost, "localhost", fake, End::CloseThenCut), std::nullopt);
    EXPECT_EQ(fake->live().accepted_connections(), 1u);
    // Without the close frame the same cut is a failure: the service may have meant to say more.
    EXPECT_EQ(session_against(certs_->localhost, "localhost", fake, End::Drop), "read failed: stream truncated");
}

TEST_F(LiveSyncTlsTest, UntrustedOrWrongNameLeavesFailBeforeAnyHttpByte) {
    for (const test::TlsFiles* leaf : {&certs_->self_signed, &certs_->other_name}) {
        test::FakeService* fake = nullptr;
        auto end = session_against(*leaf, "localhost", fake);
        ASSERT_TRUE(end) << leaf->certificate_chain;
        EXPECT_EQ(end->rfind("handshake failed: ", 0), 0u) << *end;
        EXPECT_NE(end->find("certificate verify failed"), std::string::npos) << *end;
        EXPECT_EQ(fake->live().request_heads(), 0u);
        EXPECT_TRUE(fake->live().upgrades().empty());
    }
}

}  // namespace
}  // namespace ov::agent
