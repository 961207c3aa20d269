// One line of the offline queue file: a line the reader takes is written back the way the queue writes it,
// and that line reads as the same batch and writes as the same text; its events also take the upload form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "capture/events.h"
#include "fuzz/support.h"
#include "queue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ov;
    auto read = queue::read_batch_line(std::string_view(reinterpret_cast<const char*>(data), size));
    auto* batch = std::get_if<queue::QueuedBatch>(&read);
    if (!batch) return 0;

    std::string written = queue::batch_line(*batch);
    if (written.find('\n') != std::string::npos) fuzz::fail("a written batch spans more than one line");
    auto again = queue::read_batch_line(written);
    auto* reread = std::get_if<queue::QueuedBatch>(&again);
    if (!reread) fuzz::fail("a written batch does not read back: " + std::get<std::string>(again));
    if (reread->session_id != batch->session_id || reread->events != batch->events ||
        reread->account_id != batch->account_id || reread->refusals != batch->refusals)
        fuzz::fail("a written batch reads back as another batch");
    if (queue::batch_line(*reread) != written) fuzz::fail("a batch read back writes another line");

    for (const auto& event : batch->events) (void)capture::upload_event_json(event).dump();
    return 0;
}
