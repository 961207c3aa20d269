#include "client/api/failure_words.h"

#include "log.h"
#include "util.h"

namespace ov::client {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::client::api";

}  // namespace

const char* failure_words(TransportFailure kind) {
    switch (kind) {
        case TransportFailure::TimedOut: return kTimedOutText;
        case TransportFailure::Broken: return kConnectionBrokeText;
        case TransportFailure::Unreachable: return kUnreachableText;
    }
    return kUnreachableText;
}

const char* status_failure_words(long status) {
    switch (status) {
        case 502: return kConnectionBrokeText;
        case 503: return kUnreachableText;
        case 504: return kTimedOutText;
        default: return kRefusedText;
    }
}

std::string transport_failure_text(const TransportError& error, std::string_view request) {
    OV_WARN(kTarget, "{} got no answer: {}", request, error.description);
    return failure_words(error.kind);
}

std::string request_label(std::string_view method, std::string_view url) {
    std::size_t scheme = url.find("://");
    std::size_t path = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    std::string_view rest = path == std::string_view::npos ? std::string_view("/") : url.substr(path);
    return format("{} {}", method, rest.substr(0, rest.find('?')));
}

}  // namespace ov::client
