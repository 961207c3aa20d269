#include "queue.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "client/id_token.h"
#include "client/turns.h"
#include "log.h"
#include "util.h"

namespace ov::queue {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::queue";

// The ticks of an old and a new controller can overlap; this keeps each operation on the files whole.
std::mutex& queue_lock() {
    static std::mutex lock;
    return lock;
}

// Reads a file's lines through its descriptor, with the place of each line in the file.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its line feed; a carriage return before the line feed is not part of the line.
    // `offset` and `length` give the line's bytes in the file (the carriage return included, the line feed
    // not). False at the end of the file or when reading fails.
    bool next(std::string& line, off_t& offset, std::size_t& length) {
        while (true) {
            auto feed = buffer_.find('\n', at_);
            if (feed != std::string::npos || (done_ && at_ < buffer_.size())) {
                std::size_t end = feed == std::string::npos ? buffer_.size() : feed;
                offset = base_ + static_cast<off_t>(at_);
                length = end - at_;
                line.assign(buffer_, at_, length);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                at_ = feed == std::string::npos ? buffer_.size() : feed + 1;
                return true;
            }
            if (done_) return false;
            buffer_.erase(0, at_);
            base_ += static_cast<off_t>(at_);
            at_ = 0;
            char chunk[65536];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed_ = true;
            if (n <= 0) done_ = true;
            if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    bool failed() const { return failed_; }

private:
    int fd_;
    std::string buffer_;
    std::size_t at_ = 0;  // where the next line starts in `buffer_`
    off_t base_ = 0;      // the file offset of `buffer_[0]`
    bool done_ = false;
    bool failed_ = false;
};

bool is_missing(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// A line that left the queue during a flush is overwritten with blanks at once, so that a kill before the
// flush's rewrite does not send it again. A kill of the process leaves the page cache whole, which is what
// this relies on; a torn overwrite leaves a line that no longer reads and is dropped all the same.
bool is_cleared(std::string_view line) { return !line.empty() && line.find_first_not_of(' ') == std::string_view::npos; }

void clear_line(int fd, off_t offset, std::size_t length) {
    std::string blanks(length, ' ');
    std::string_view left = blanks;
    while (!left.empty()) {
        ssize_t n = ::pwrite(fd, left.data(), left.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the rewrite still removes the line; only a kill before it would send it again
        left.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
}

// Appends one line and flushes it to disk before the caller counts it. A file whose last line was torn (a
// process killed mid-write) gets its line feed first, so the torn line stays a line of its own. A write that
// fails part way (a full disk) is cut off again, so no partial line stays behind.
std::optional<std::string> append_line(const std::string& path, std::string_view line) {
    // Only a regular file of ours in a folder of ours: a link put in the queue's place, or a data folder
    // that is a link, would have screenshots and titles written wherever it points.
    auto opened = open_own_file(path, O_RDWR | O_APPEND | O_CREAT);
    if (auto* why = std::get_if<std::string>(&opened)) return *why;
    int fd = std::get<int>(opened);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        int err = errno;
        ::close(fd);
        return os_error_text(err);
    }
    std::string bytes;
    char last = '\n';
    if (status.st_size > 0 && ::pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n') bytes += '\n';
    bytes.append(line);
    bytes += '\n';
    auto fail = [&](int err) {
        std::string text = os_error_text(err);
        if (::ftruncate(fd, status.st_size) != 0)
            text += "; the part written stays in the file: " + os_error_text(errno);
        ::close(fd);
        return std::optional<std::string>(text);
    };
    std::string_view left = bytes;
    while (!left.empty()) {
        ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fdatasync(fd) != 0) return fail(errno);
    ::close(fd);
    return std::nullopt;
}

// Makes room for one more line: with kQueueCap readable lines or more, keeps the newest kQueueCap - 1 (lines
// that are not UTF-8 go too). Answers the number of readable lines the file holds afterwards, 0 when it
// can't be opened.
std::uint64_t make_room(const std::string& path, const char* warning) {
    auto opened = open_own_file(path, O_RDONLY);
    if (!std::holds_alternative<int>(opened)) return 0;
    int fd = std::get<int>(opened);
    std::uint64_t lines = 0;
    std::string line;
    off_t offset = 0;
    std::size_t length = 0;
    {
        LineReader reader(fd);
        while (reader.next(line, offset, length))
            if (is_valid_utf8(line)) ++lines;
    }
    if (lines < kQueueCap) {
        ::close(fd);
        return lines;
    }
    std::uint64_t drop = lines - (kQueueCap - 1);
    SaveFile out;
    std::optional<std::string> error =
        ::lseek(fd, 0, SEEK_SET) == 0 ? save_file_open(out, path) : os_error_text(errno);
    LineReader reader(fd);
    std::uint64_t seen = 0;
    while (!error && reader.next(line, offset, length)) {
        if (!is_valid_utf8(line) || seen++ < drop) continue;
        line += '\n';
        error = save_file_append(out, line);
    }
    if (!error && reader.failed()) error = os_error_text(EIO);
    ::close(fd);
    if (!error) error = save_file_commit(out);
    if (error) {
        OV_WARN(kTarget, "Offline queue: could not rewrite the queue: {}", *error);
        return lines;
    }
    OV_WARN(kTarget, warning, drop);
    return kQueueCap - 1;
}

// Moves a batch into the set-aside file; false when it could not be stored there. It is stored before its
// line in the queue is cleared, so a kill in between leaves the batch in both files, never in neither.
bool set_aside(const std::string& queue_file, const QueuedBatch& batch) {
    std::string path = set_aside_path(queue_file);
    make_room(path, "Set-aside queue full, dropping {} oldest batch(es)");
    if (auto error = append_line(path, batch_line(batch))) {
        OV_WARN(kTarget, "Offline queue: could not store a batch of session {}: {}", batch.session_id, *error);
        return false;
    }
    OV_WARN(kTarget, "Offline queue: set aside a batch of session {} after {} refusals", batch.session_id,
            batch.refusals);
    return true;
}

}  // namespace

std::string batch_line(const QueuedBatch& batch) {
    std::string out = "{\"session_id\":" + capture::json_text_literal(batch.session_id) + ",\"events\":[";
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
        if (i > 0) out += ',';
        out += capture::direct_event_json(batch.events[i]);
    }
    out += ']';
    if (!batch.account_id.empty()) out += ",\"account_id\":" + capture::json_text_literal(batch.account_id);
    if (batch.refusals > 0) out += ",\"refusals\":" + std::to_string(batch.refusals);
    return out + "}";
}

std::variant<QueuedBatch, std::string> read_batch_line(std::string_view line) {
    auto parsed = capture::parse_json_without_repeats(line);
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    const auto& value = std::get<nlohmann::json>(parsed);
    if (!value.is_object()) return std::string("a batch must be a JSON object");
    QueuedBatch batch;
    auto* session = client::json_member(value, "session_id");
    if (!session || !session->is_string()) return std::string("\"session_id\" must be a string");
    batch.session_id = session->get<std::string>();
    auto* events = client::json_member(value, "events");
    if (!events || !events->is_array()) return std::string("\"events\" must be an array");
    for (const auto& item : *events) {
        auto event = capture::read_event(item);
        if (auto* error = std::get_if<std::string>(&event)) return *error;
        batch.events.push_back(std::get<capture::ActivityEvent>(std::move(event)));
    }
    if (auto* account = client::json_member(value, "account_id")) {
        if (!account->is_string()) return std::string("\"account_id\" must be a string");
        batch.account_id = account->get<std::string>();
    }
    if (auto* refusals = client::json_member(value, "refusals")) {
        if (!refusals->is_number_unsigned()) return std::string("\"refusals\" must be an unsigned integer");
        batch.refusals = refusals->get<std::uint64_t>();
    }
    return batch;
}

std::string set_aside_path(const std::string& queue_file) {
    constexpr std::string_view kExtension = ".jsonl";
    std::string_view base = queue_file;
    if (base.size() >= kExtension.size() && base.substr(base.size() - kExtension.size()) == kExtension)
        base.remove_suffix(kExtension.size());
    return std::string(base) + ".rejected.jsonl";
}

bool queue_batch(agent::AgentController& controller, const std::string& session_id,
                 const capture::ActivityEvent& event) {
    std::lock_guard lock(queue_lock());
    std::string line = batch_line({session_id, {event}, controller.account_id, 0});
    if (controller.queued_batches.load() >= kQueueCap)
        controller.queued_batches = make_room(controller.queue_file, "Offline queue full, dropping {} oldest batch(es)");
    if (auto error = append_line(controller.queue_file, line)) {
        OV_WARN(kTarget, "Offline queue: could not store a batch of session {}: {}", session_id, *error);
        return false;
    }
    ++controller.queued_batches;
    return true;
}

void flush_offline_queue(agent::AgentController& controller, const BatchSender& send) {
    std::lock_guard lock(queue_lock());
    if (is_missing(controller.queue_file)) return;
    auto opened = open_own_file(controller.queue_file, O_RDWR);
    if (auto* why = std::get_if<std::string>(&opened)) {
        OV_WARN(kTarget, "Offline queue: could not read the queue: {}", *why);
        return;
    }
    int fd = std::get<int>(opened);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size == 0) {
        ::close(fd);
        return;
    }

    // Sent lines leave the queue only through this file: without it nothing may be sent, or they would go
    // out again at the next flush.
    SaveFile out;
    if (auto error = save_file_open(out, controller.queue_file)) {
        ::close(fd);
        OV_WARN(kTarget, "Offline queue: could not rewrite the queue: {}", *error);
        return;
    }

    std::uint64_t kept = 0, flushed = 0, dropped = 0;
    bool changed = false, stopped = false;
    std::optional<std::string> write_error;
    auto keep = [&](std::string text) {
        text += '\n';
        if (!write_error) write_error = save_file_append(out, text);
        if (write_error) stopped = true;
        ++kept;
    };

    LineReader reader(fd);
    std::string line;
    off_t offset = 0;
    std::size_t length = 0;
    while (reader.next(line, offset, length)) {
        // Once the service can't take a batch, the rest wait unchanged for the next flush: one time-out per
        // flush instead of one per line.
        if (stopped) {
            keep(line);
            continue;
        }
        if (is_cleared(line)) {
            changed = true;
            continue;
        }
        std::variant<QueuedBatch, std::string> parsed = std::string("not UTF-8");
        if (is_valid_utf8(line)) parsed = read_batch_line(line);
        if (std::holds_alternative<std::string>(parsed)) {
            ++dropped;
            changed = true;
            continue;
        }
        auto& batch = std::get<QueuedBatch>(parsed);
        if (batch.events.empty()) {
            keep(line);
            continue;
        }
        std::optional<client::UploadOutcome> outcome;
        // Events captured for one member never go out under another member's token.
        std::string account = client::token_user(controller.api_client->id_token.copy());
        if (batch.account_id.empty() || batch.account_id == account)
            outcome = send(*controller.api_client, batch.session_id, batch.events);
        if (!outcome) {
            keep(line);
            continue;
        }
        switch (*outcome) {
            case client::UploadOutcome::Sent:
                ++flushed;
                changed = true;
                clear_line(fd, offset, length);
                break;
            case client::UploadOutcome::Refused:
                ++batch.refusals;
                changed = true;
                if (batch.refusals >= kRefusalLimit && set_aside(controller.queue_file, batch)) {
                    clear_line(fd, offset, length);
                    break;
                }
                keep(batch_line(batch));
                break;
            case client::UploadOutcome::Unavailable:
            case client::UploadOutcome::NotSignedIn:
                stopped = true;
                keep(line);
                break;
        }
    }
    bool read_failed = reader.failed();
    ::close(fd);

    if (flushed > 0) OV_INFO(kTarget, "Flushed {} queued offline batch(es) to the server", flushed);
    if (dropped > 0) OV_WARN(kTarget, "Offline queue: dropped {} unreadable line(s)", dropped);
    if (read_failed || write_error) {
        save_file_abort(out);
        OV_WARN(kTarget, "Offline queue: could not rewrite the queue: {}", write_error.value_or(os_error_text(EIO)));
        return;
    }
    if (!changed) {
        save_file_abort(out);
        controller.queued_batches = kept;
        return;
    }
    if (kept == 0) {
        save_file_abort(out);
        if (::unlink(controller.queue_file.c_str()) != 0 && errno != ENOENT)
            OV_WARN(kTarget, "Offline queue: could not rewrite the queue: {}", os_error_text(errno));
        controller.queued_batches = 0;
        return;
    }
    if (auto error = save_file_commit(out)) {
        OV_WARN(kTarget, "Offline queue: could not rewrite the queue: {}", *error);
        return;
    }
    controller.queued_batches = kept;
}

Delivery deliver_event(agent::AgentController& controller, const std::string& session_id,
                       const capture::ActivityEvent& event, const std::function<bool()>& still_wanted) {
    // After a member's action waiting to go out has gone: what a pause or stop overtook stays here.
    client::give_way_to_actions(*controller.api_client);
    if (still_wanted && !still_wanted()) return Delivery::Dropped;
    auto outcome = client::send_events_as(*controller.api_client, controller.account_id, session_id, {event});
    if (outcome == client::UploadOutcome::Sent) return Delivery::Sent;
    return queue_batch(controller, session_id, event) ? Delivery::Queued : Delivery::Lost;
}

void remove_stale_siblings(const std::string& queue_file) {
    if (queue_file.empty()) return;
    std::lock_guard lock(queue_lock());
    remove_stale_save_files(queue_file);
    remove_stale_save_files(set_aside_path(queue_file));
}

}  // namespace ov::queue
