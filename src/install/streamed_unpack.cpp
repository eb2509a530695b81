#include "install/streamed_unpack.hpp"

#include <exception>
#include <utility>

#include "os/files.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;

StreamedUnpack::StreamedUnpack(os::Executor& executor, fs::path staging, uint64_t total, const ExtractLimits& limits)
    : m_executor(executor), m_staging(std::move(staging)), m_total(total), m_limits(limits) {}

StreamedUnpack::~StreamedUnpack() { abandon(); }

void StreamedUnpack::begin(const fs::path& part, uint64_t kept) {
    // A second answer starts the file again: the first unpacking is of no use.
    abandon();
    m_grown = std::make_shared<GrowingFile>();
    m_grown->grew(kept);
    ExtractLimits limits = m_limits;
    limits.pending_bytes = m_total > kept ? m_total - kept : 0;
    // packaged_task: when the pool drops the task unrun (the runtime is
    // shutting down), its destruction breaks the promise and the wait ends.
    auto task = std::make_shared<std::packaged_task<Result<FileList>()>>(
        [part, grown = m_grown, staging = m_staging, limits]() -> Result<FileList> {
            FileList listed;
            if (Status s = extract_growing_build(part, *grown, staging, limits, &listed); !s.ok()) return s.failure();
            return listed;
        });
    m_result = task->get_future();
    m_executor.spawn_blocking([task] { (*task)(); });
}

void StreamedUnpack::grew(uint64_t on_disk) {
    if (m_grown) m_grown->grew(on_disk);
}

Result<FileList> StreamedUnpack::finish() {
    if (!m_result.valid()) return fail("the build was not unpacked while it downloaded");
    m_grown->complete();
    try {
        return m_result.get();
    } catch (const std::exception& e) {
        os::remove_leftover(m_staging);
        return fail(std::string("blocking task failed: ") + e.what());
    }
}

void StreamedUnpack::abandon() {
    if (!m_result.valid()) return;
    m_grown->abandon();
    try {
        (void)m_result.get();
    } catch (const std::exception&) {
        // Stopped either way; the folder goes below.
    }
    os::remove_leftover(m_staging);
}

}  // namespace quilmor::install
