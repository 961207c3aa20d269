// A stand-in for the whole service on 127.0.0.1: the REST API, the sign-in site (with its browser pages) and
// the identity service's endpoints, all from one origin. Tests script its answers and read the log of every
// request; the program orvane-fake-service serves it with demo data so the agent can be tried without the
// real service.
//
// Constructing one adds 127.0.0.1 and localhost to no_proxy (and NO_PROXY) of the running process, so the
// client under test never reaches it through a proxy named in the environment. Construct it before client
// threads start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_live.h"

namespace httplib {
class Server;
}

namespace ov::test {

struct RecordedRequest {
    std::string method;
    std::string path;   // as sent, still percent-encoded
    std::string query;  // as sent, without the "?"
    std::vector<std::pair<std::string, std::string>> params;   // the query, decoded
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    std::chrono::system_clock::time_point time;

    std::optional<std::string> header(std::string_view name) const;  // first match, any letter case
    std::optional<std::string> param(std::string_view name) const;
    std::vector<std::pair<std::string, std::string>> form() const;   // the body as a decoded form
    std::optional<std::string> form_value(std::string_view name) const;
    nlohmann::json json() const;  // the body parsed; a discarded value when it is not JSON
};

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // waited before the answer is sent
    bool chunked = false;                // sent in chunks, without a Content-Length
    bool dropped = false;                // the connection closes after the status line: the answer never comes

    static Answer json(int status, const nlohmann::json& body);
    static Answer html(int status, std::string body);
};

struct Member {
    std::string id;  // assigned when empty
    std::string email;
    std::string password;
    std::string first_name;
    std::string last_name;
    std::string phone;
    bool disabled = false;
    std::string timezone;
};

class FakeService {
public:
    struct Options {
        std::uint16_t port = 0;  // 0: any free port
        bool keep_log = true;
        // Called after every answer (the program prints a line per request).
        std::function<void(const RecordedRequest&, int status)> observer;
        // Serve TLS on the public port (url() then answers "https://…").
        std::optional<TlsFiles> tls;
        // One line per live-connection event (opened, closed, message pushed).
        std::function<void(const std::string&)> live_observer;
        // Called with the action and the session after every accepted session action that leaves one.
        std::function<void(const std::string& action, const nlohmann::json& session)> session_observer;
        // Threads answering at once: each slow answer and each idle kept-alive connection holds one.
        std::size_t workers = 64;
        // Off: no live endpoint in front (live() must not be used, pushes go nowhere, `port` and `tls` are not
        // served), and url() names the HTTP server itself on a free port, a relay's hop nearer, for tests that make
        // thousands of requests and never go live.
        bool live_front = true;
    };

    FakeService();
    explicit FakeService(Options options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::string url() const;  // "http://127.0.0.1:PORT", the base URL of every part of the service
    std::uint16_t port() const { return port_; }

    // --- Scripted answers, keyed by method and exact path (no query). They come before the built-in
    // endpoints: first the one-shot answers in order, then the standing answer.
    void script(const std::string& method, const std::string& path, Answer answer);
    void script_once(const std::string& method, const std::string& path, Answer answer);
    void fail_times(const std::string& method, const std::string& path, int times, const Answer& failure);
    void clear_scripts();
    // The next request of `method` on `path` (with `action`, the next whose JSON body's "action" is that) is acted on
    // and answered as always, and its connection then breaks before any byte of the answer, whether it was new or
    // kept alive from an earlier request: what the request did stands, and a client that sends it again on its own
    // (as a transport does when a reused connection breaks so) is seen sending it twice. A session action by the
    // service's name for it ("start", "idle", "resume", "stop", "sync") on "/api/activity/session"; an event upload
    // on "/api/activity/events".
    void break_connection_after(const std::string& method, const std::string& path, const std::string& action = "");
    // Forgets the breaks still to come: the click they were meant for sent no such request.
    void forget_connection_breaks();

    // --- Endpoints. `pattern` is a regular expression matched against the whole path; its groups are handed
    // to the handler. The first route that matches answers. Handlers run without the service's lock held.
    //
    // Later parts of the agent add their endpoints here (sessions, events, workspace views, the link
    // endpoints beyond the ones below). The live connection ("/api/presence/ws") is served by live().
    using Handler = std::function<Answer(const RecordedRequest&, const std::vector<std::string>& groups)>;
    void route(const std::string& method, const std::string& pattern, Handler handler);

    // --- The live WebSocket endpoint in front of the HTTP server: its upgrades, frames and pushes.
    LiveFront& live() { return *front_; }
    // Pushes a compact JSON message to every live connection of the member.
    void push_live(const std::string& member_id, const nlohmann::json& message);

    // --- The request log.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    std::size_t count(std::string_view method, std::string_view path) const;
    void clear_log();

    // --- The simulated service's state.
    std::string web_api_key() const;
    void set_web_api_key(std::string key);
    void set_token_lifetime(std::chrono::seconds lifetime);
    Member add_member(Member member);
    std::optional<Member> member_by_email(const std::string& email) const;
    // A signed-looking JSON Web Token naming the member, accepted as bearer until `exp` (seconds since 1970).
    std::string mint_id_token(const std::string& member_id, std::int64_t exp);
    std::string issue_refresh_token(const std::string& member_id);
    // A device credential (device id, agent secret) that device re-authentication accepts.
    std::pair<std::string, std::string> register_device(const std::string& member_id);
    // The member whose valid, unexpired identity token the request carries as "Bearer".
    std::optional<std::string> bearer_member(const RecordedRequest& request) const;
    // What the browser sign-in page does once the member has signed in: the next exchange hands out tokens.
    bool complete_link(const std::string& link_token, const std::string& member_id);
    // Out-of-band mails the identity service was asked to send: {"requestType", "email"}.
    std::vector<nlohmann::json> sent_mails() const;

    // --- Work sessions, the monitoring notice and task time tracking (fake_tracking.cpp). A member has at
    // most one open session; "stop" closes it.
    //
    // The notice every member must accept before tracking; until one is set, the notice requires nothing.
    void set_notice(const std::string& version, const std::string& text);
    // The "data" answered for a task's time tracking; tasks without one answer 404.
    void set_task_time_tracking(const std::string& task_id, nlohmann::json data);
    // The task's time tracking as the service holds it now, or null.
    nlohmann::json task_time_tracking(const std::string& task_id) const;
    // The member's open session as the service answers it, or null.
    nlohmann::json open_session(const std::string& member_id) const;
    // The session the member's last "stop" closed, with the "stopNote" it carried (null without one), or null.
    nlohmann::json last_stopped_session(const std::string& member_id) const;
    // What the service's sweep of abandoned sessions does: closes the member's open session without a stop.
    // Answers whether one was open.
    bool abandon_session(const std::string& member_id);
    // What the web app does when the member starts a timer there: opens a session for the task (and project,
    // either may be empty) with the task's counters from its time tracking. Answers the open session.
    nlohmann::json start_web_session(const std::string& member_id, const std::string& task_id,
                                     const std::string& project_id = "");
    // What the web app does when the member pauses or resumes the timer there: the open session goes on a break
    // (`on_break`) or back to work, its counters as the service holds them. Answers whether it changed.
    bool set_session_break(const std::string& member_id, bool on_break);
    // The member's next "sync" is answered with these caps (once).
    void cap_next_sync(const std::string& member_id, bool timer_capped, bool budget_capped);
    // The next session action `action` ("idle", "stop", …) waits once it has arrived, before the service acts
    // on it, until release_session_action or until `at_most` has passed.
    void hold_session_action(const std::string& action, std::chrono::milliseconds at_most);
    // Whether a held action arrived within `at_most`; false at once when no hold is to come any more.
    bool wait_for_held_session_action(std::chrono::milliseconds at_most);
    void release_session_action();
    // Forgets the hold still to come, the click it was meant for being over without that action: whoever waits for
    // the held action learns at once that none comes.
    void forget_session_hold();
    // The next session action `action` is applied, and its answer lost on the way back: the connection closes
    // before the answer's body, as when a network drops while the caller waits.
    // With `gateway_status` (502, 504), the service's proxy answers that status instead, as a proxy that gave up
    // waiting for a service that applied the action all the same.
    void lose_session_answer(const std::string& action, int gateway_status = 0);
    // The next session action `action` is taken in and its answer lost at once, as when the caller gave up
    // waiting; the service applies it only at apply_late_session_action (whatever is open then).
    void delay_session_action(const std::string& action);
    // Applies the delayed action; false when none waits.
    bool apply_late_session_action();
    // Forgets the session action still to come that was to be held, lost or applied late: the member's click
    // it was meant for sent nothing.
    void forget_session_faults();
    // A session action as it arrived, before the service did anything with it: the member it names, its body,
    // the member's open session then and the time tracking of the task the body names then (null for none).
    struct SessionArrival {
        std::string member_id;
        nlohmann::json body;
        nlohmann::json open;
        nlohmann::json task_time;
    };
    // While on, every request on the session path (its reads and its actions) waits once it has arrived, before the
    // service reads or acts on it, until let through (30 s at most): a service that answers late.
    void hold_session_requests(bool on);
    // How many session requests wait now.
    std::size_t held_session_requests() const;
    // Whether `count` session requests wait within `at_most`.
    bool wait_for_held_session_requests(std::size_t count, std::chrono::milliseconds at_most);
    // Lets the oldest session request waiting now through; the others wait on.
    void release_held_session_request();
    // Every session action that reached the service, oldest first.
    std::vector<SessionArrival> session_arrivals() const;
    // While on, every "/api/" path answers 503, as a service that is down behind its proxy.
    void set_outage(bool on);
    bool outage() const;
    // Every "/api/" request is taken in and acted on at once, and its answer sent this much later (0: at once), as
    // behind a proxy that slows the answers.
    void set_answer_delay(std::chrono::milliseconds delay);
    std::chrono::milliseconds answer_delay() const;

    // --- The tracking settings (fake_settings.cpp): the "data" each of the three GETs answers. Until set,
    // no categories, no exclusions and the service's default scoring settings.
    void set_categories(nlohmann::json data);
    void set_capture_exclusions(nlohmann::json data);
    void set_scoring_settings(nlohmann::json data);
    // Every read of the three from now on waits (at most 30 s) until the release; whether one is waiting.
    void hold_settings_reads();
    bool wait_for_held_settings_read(std::chrono::milliseconds at_most);
    void release_settings_reads();

    // --- Projects, budgets, tasks, limits and the dashboard (fake_workspace.cpp), each kept per member. A
    // member's scope names the member itself as "viewerMemberId".
    //
    // The project items "/api/projects" answers, as the service writes them.
    void set_projects(const std::string& member_id, nlohmann::json items);
    // The entries "/api/project-budgets" answers.
    void set_project_budgets(const std::string& member_id, nlohmann::json entries);
    // The "data" of "/api/projects/{id}/budget-status"; a project without one answers 404.
    void set_budget_status(const std::string& member_id, const std::string& project_id, nlohmann::json data);
    // A task (its "id", "title", "status", "projectId", …) assigned to the given members.
    void add_task(nlohmann::json task, std::vector<std::string> assignee_ids);
    // The "data" of "/api/activity/limits"; "projectTodayActivity" is answered only with a "projectId".
    void set_member_limits(const std::string& member_id, nlohmann::json data);
    // The member's time zone as "/api/members/current" answers it.
    void set_member_timezone(const std::string& member_id, const std::string& zone);
    // The member's "me" of "/api/dashboard/general".
    void set_dashboard(const std::string& member_id, nlohmann::json me);
    // Every task the service holds, assignees included.
    std::vector<nlohmann::json> tasks() const;
    // --- Workspace views and the member's own writes (fake_views.cpp), per member. A view never set answers
    // 404.
    //
    // A task's "data" and its subtasks' "data".
    void set_task_detail(const std::string& member_id, const std::string& task_id, nlohmann::json data,
                         nlohmann::json subtasks);
    // Members of "/api/members/current" beside the name, e-mail, phone and time zone kept with the member.
    void set_member_details(const std::string& member_id, nlohmann::json details);
    // The "data" of "/api/activity/workspace"; its time-off policies are the ones a request may name.
    void set_workspace(const std::string& member_id, nlohmann::json data);
    void set_app_breakdown(const std::string& member_id, const std::string& project_id, nlohmann::json data);
    // {"id", "capturedAt", "projectId", "imageData"}; listed newest first.
    void add_screenshot(const std::string& member_id, nlohmann::json screenshot);
    // The bodies that "/api/time-entries", "/api/time-off/requests" or "/api/timesheets/submit" accepted, in
    // order, each as {"memberId", "body"}.
    std::vector<nlohmann::json> accepted_writes(const std::string& path) const;
    // --- Software update (fake_update.cpp). A check of "/api/agent/update/{target}/{arch}/{version}" answers
    // the offer, with its package at "/downloads/…" on this service, while one is set, else 204. The signature
    // is the text of the package's .minisig file. A 500 or a slow answer is scripted on the check's path.
    void offer_update(const std::string& version, std::string bytes, const std::string& signature,
                      const std::string& notes = "Fixes and improvements");
    void withdraw_update();
    // --- Activity events (fake_events.cpp). Events are stored by member and session, one upload a batch.
    struct ReceivedBatch {
        std::string session_id;
        nlohmann::json events;  // the uploaded array as received
    };
    // The member's accepted uploads, oldest first.
    std::vector<ReceivedBatch> received_events(const std::string& member_id) const;
    // The service answers every upload with "skipped": "desktop_agent_ingest_disabled" and stores nothing.
    void set_events_ingest_disabled(bool disabled);
    // The service answers every upload with "inserted": 0 and stores nothing.
    void set_events_zero_rows(bool zero_rows);
    // Every event upload from now on (of the session named, when one is) waits (at most 30 s) until the release;
    // whether one is waiting.
    void hold_event_uploads(std::optional<std::string> session_id = std::nullopt);
    bool wait_for_held_upload(std::chrono::milliseconds at_most);
    int held_uploads() const;
    void release_event_uploads();

private:
    struct Tracking;
    void install_tracking_routes();
    std::shared_ptr<Tracking> tracking_;
    std::function<Answer(const RecordedRequest&)> apply_session_action_;  // for an action applied late
    struct Events;
    void install_event_routes();
    std::shared_ptr<Events> events_;
    struct Settings;
    void install_settings_routes();
    std::shared_ptr<Settings> settings_;
    struct Workspace;
    void install_workspace_routes();
    std::shared_ptr<Workspace> workspace_;
    struct Views;
    void install_view_routes();
    std::shared_ptr<Views> views_;
    struct Updates;
    void install_update_routes();
    std::shared_ptr<Updates> updates_;

    struct Route {
        std::string method;
        std::string pattern;
        Handler handler;
    };
    struct Scripted {
        std::deque<Answer> once;
        std::optional<Answer> standing;
    };
    struct Break {
        std::string method;
        std::string path;
        std::string action;  // any when empty
    };
    struct LinkSession {
        std::string agent_secret;
        std::optional<std::string> member_id;
    };
    struct Device {
        std::string member_id;
        std::string agent_secret;
    };

    void install_builtin_routes();
    Answer dispatch(const RecordedRequest& request);
    bool take_break(const RecordedRequest& request);
    std::string random_text(std::size_t bytes);
    std::optional<std::string> member_of_token_locked(const std::string& token) const;
    nlohmann::json token_answer_locked(const std::string& member_id, const std::string& refresh_token);
    std::optional<Answer> check_key(const RecordedRequest& request) const;

    Options options_;
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<LiveFront> front_;
    std::thread thread_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;  // guards everything below
    std::vector<Route> routes_;
    std::map<std::string, Scripted> scripts_;
    std::vector<Break> breaks_;
    std::vector<RecordedRequest> log_;
    std::string web_api_key_ = "AIzaFakeWebApiKey-0123456789";
    std::chrono::seconds token_lifetime_{3600};
    std::map<std::string, Member> members_;                // by id
    std::map<std::string, std::int64_t> id_tokens_;        // token -> exp
    std::map<std::string, std::string> id_token_members_;  // token -> member id
    std::map<std::string, std::string> refresh_tokens_;    // token -> member id
    std::map<std::string, std::string> custom_tokens_;     // token -> member id, used once
    std::map<std::string, LinkSession> links_;             // by link token
    std::map<std::string, Device> devices_;                // by device id
    std::vector<nlohmann::json> mails_;
    std::uint64_t counter_ = 0;
    std::atomic<bool> outage_{false};
    std::atomic<std::int64_t> answer_delay_ms_{0};
};

// The demo data of the program: a member "demo@orvane.test" with the password "orvane-demo". Later parts add
// their demo records (projects, tasks, …) here.
void seed_demo_data(FakeService& service);

// The demo member's workspace: five projects (one with a 62 % budget, one that needs a stop note, a calling
// project without tasks, one without a budget, one whose budget is spent and stops timers), eight tasks across
// them, budget statuses, limits and the week's dashboard.
void seed_workspace_demo_data(FakeService& service, const std::string& member_id);
// The demo member's workspace views: task details, profile, workspace, app breakdowns and screenshots whose
// pictures are small JPEGs made at start.
void seed_view_demo_data(FakeService& service, const std::string& member_id);

// URL-safe Base64 without padding, as JSON Web Tokens carry their parts.
std::string base64_url(std::string_view bytes);

inline constexpr const char* kDemoEmail = "demo@orvane.test";
inline constexpr const char* kDemoPassword = "orvane-demo";

}  // namespace ov::test
