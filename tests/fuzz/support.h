// What the libFuzzer harnesses share: a private home, the logger, and a loopback server that answers every
// request with the service answers one fuzz input holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ov::fuzz {

// Once per process: HOME (and the XDG folders) in a fresh folder (in /dev/shm, else /tmp) that goes at exit,
// no proxy for loopback, and the logger writing every level, so that each record is formatted, to
// /dev/null or to the file ORVANE_FUZZ_LOG names.
void prepare_process();

// The private home made by prepare_process.
const std::string& private_home();

// A broken property: says which on standard error and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(std::string_view what);

struct Answer {
    int status = 200;
    std::string body;
};

// An input as the service's answers, one per request in order: sections separated by a line "%%"; a
// section that starts with three digits and a line feed carries that status, else 200. A status outside
// 200..599 becomes 200: an interim 1xx would leave the client waiting for the final one.
std::vector<Answer> split_answers(std::string_view input);

// The input that split_answers reads as these answers.
std::string join_answers(const std::vector<Answer>& answers);

// A server on 127.0.0.1 that answers each request with the next answer of the current list (the last one
// again once the list is used up).
class AnswerServer {
public:
    AnswerServer();
    ~AnswerServer();
    AnswerServer(const AnswerServer&) = delete;
    AnswerServer& operator=(const AnswerServer&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:{port}"
    // Replaces the list and starts it from its first answer.
    void serve(std::vector<Answer> answers);

    // Seeds for the corpus: from now on each request goes on to the service at 127.0.0.1:port (the fake
    // service with its demo data) and its answer comes back and is kept.
    void forward_to(std::uint16_t port);
    // The answers kept since the last call, and forgets them.
    std::vector<Answer> take_recorded();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// An identity token whose payload is the given JSON text (signature not checked by the agent).
std::string token_with_payload(std::string_view payload_json);

}  // namespace ov::fuzz
