#include "shell/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "log.h"

namespace ov::shell {

struct WorkerPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t idle = 0;  // threads waiting for a job
    std::chrono::milliseconds keep_idle;
};

namespace {

void work(std::shared_ptr<WorkerPool::Shared> shared) {
    pthread_setname_np(pthread_self(), "ov-worker");
    std::unique_lock lock(shared->mutex);
    while (true) {
        if (shared->jobs.empty()) {
            ++shared->idle;
            bool woken = shared->wake.wait_for(lock, shared->keep_idle, [&] { return !shared->jobs.empty(); });
            --shared->idle;
            if (!woken) return;
        }
        auto job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            OV_ERROR("orvane_agent_lib::shell", "A pool job failed: {}", e.what());
        } catch (...) {
            OV_ERROR("orvane_agent_lib::shell", "A pool job failed");
        }
        job = nullptr;
        lock.lock();
    }
}

}  // namespace

WorkerPool::WorkerPool(std::chrono::milliseconds keep_idle) : shared_(std::make_shared<Shared>()) {
    shared_->keep_idle = keep_idle;
}

bool WorkerPool::submit(std::function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    // Only as many waiting threads as there are queued jobs can take one; any job beyond that gets a thread.
    if (shared_->idle >= shared_->jobs.size()) {
        shared_->wake.notify_one();
        return true;
    }
    try {
        std::thread(work, shared_).detach();
        return true;
    } catch (const std::system_error&) {
        shared_->jobs.pop_back();
        return false;
    }
}

}  // namespace ov::shell
