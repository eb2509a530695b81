/*
 * Turns one progress report of an install job into compact JSON and hands it to the event sink
 * under the shared event name.
 */
#include "install/progress.hpp"

#include "store/json_read.hpp"

namespace quilmor::install {

std::string progress_json(const Progress& p) {
    store::Json j = store::Json::object();
    j["slug"] = p.slug;
    j["phase"] = p.phase;
    j["received"] = p.received;
    j["total"] = p.total;
    j["bytesPerSec"] = p.bytes_per_sec;
    j["message"] = p.message;
    return store::dump_compact(j);
}

void emit_progress(os::EventSink& events, const std::string& slug, std::string_view phase, uint64_t received,
                   uint64_t total, uint64_t bytes_per_sec, const std::string& message) {
    // Copying the strings and building the JSON can throw as well as the sending, so all of it
    // stays inside the try.
    try {
        events.emit(progress_event, progress_json({slug, std::string(phase), received, total, bytes_per_sec, message}));
    } catch (...) {
        // Best effort by contract; the job goes on.
    }
}

}  // namespace quilmor::install
