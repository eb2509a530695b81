// Unpacking a tar.gz build into its staging folder while it downloads. The
// unpacking follows the partial file as it grows, from its first byte (the
// kept bytes of a resumed download too), on the blocking pool, with every
// rule of extract_build. Nothing it unpacks counts before the caller has
// checked the whole file's hash: until finish() the staging folder is only
// ever deleted. Owned by the job's task; the download's writing thread only
// calls grew().
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>

#include "install/download.hpp"
#include "install/extract.hpp"
#include "os/events.hpp"
#include "os/result.hpp"

namespace quilmor::install {

class StreamedUnpack final : public DownloadFollower {
  public:
    // `total` is the announced size of the build (0 when unknown), so that
    // the free space the rest of the download will take is not unpacked into.
    StreamedUnpack(os::Executor& executor, std::filesystem::path staging, uint64_t total,
                   const ExtractLimits& limits = {});
    // Abandons an unpacking that was not finished.
    ~StreamedUnpack() override;
    StreamedUnpack(const StreamedUnpack&) = delete;
    StreamedUnpack& operator=(const StreamedUnpack&) = delete;

    void begin(const std::filesystem::path& part, uint64_t kept) override;
    void grew(uint64_t on_disk) override;

    // Whether an unpacking is under way (the download got as far as its body).
    bool started() const { return m_result.valid(); }
    // Every byte of the build is on disk and its hash has matched: waits for
    // the unpacking to end and gives its outcome (on a failure the staging
    // folder is gone, the build file stays), with the build's file list.
    Result<FileList> finish();
    // The download stopped, or its hash did not match: stops the unpacking,
    // waits for it, and deletes the staging folder.
    void abandon();

  private:
    os::Executor& m_executor;
    std::filesystem::path m_staging;
    uint64_t m_total;
    ExtractLimits m_limits;
    std::shared_ptr<GrowingFile> m_grown;
    std::future<Result<FileList>> m_result;
};

}  // namespace quilmor::install
