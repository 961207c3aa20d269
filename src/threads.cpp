#include "threads.h"

#include <exception>
#include <memory>
#include <pthread.h>

#include "log.h"
#include "util.h"

namespace ov {

namespace {

constexpr std::size_t kStackBytes = 2 * 1024 * 1024;
constexpr std::size_t kNameBytes = 15;

struct Start {
    std::string name;
    std::function<void()> body;
};

void* run_thread(void* raw) {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    pthread_setname_np(pthread_self(), start->name.c_str());
    try {
        start->body();
    } catch (const std::exception& e) {
        OV_ERROR("orvane_agent_lib", "Thread {} ended with an error: {}", start->name, e.what());
    } catch (...) {
        OV_ERROR("orvane_agent_lib", "Thread {} ended with an error", start->name);
    }
    return nullptr;
}

}  // namespace

bool spawn_named_thread(const std::string& name, std::function<void()> body) {
    auto start = std::make_unique<Start>(Start{std::string(utf8_prefix_bytes(name, kNameBytes)), std::move(body)});
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attr, run_thread, start.get());
    pthread_attr_destroy(&attr);
    if (error != 0) return false;
    (void)start.release();  // the thread owns it now
    return true;
}

}  // namespace ov
