// A tmpfs mounted over a folder for as long as the owner lives: a volume of a
// chosen size that really fills up, or a read-only one, which unlike
// permission bits stops the superuser too.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <utility>

namespace quilmor::test {

class MountedTmpfs {
  public:
    // `flags` as mount(2) takes them (MS_RDONLY), `options` as tmpfs does
    // ("size=64m"). Mounting takes a privilege a test run may not have:
    // mounted() says whether it was there, and errno why not.
    MountedTmpfs(std::filesystem::path dir, unsigned long flags, const char* options) : m_dir(std::move(dir)) {
        std::filesystem::create_directories(m_dir);
        m_mounted = ::mount("tmpfs", m_dir.c_str(), "tmpfs", flags, options) == 0;
    }
    ~MountedTmpfs() {
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    const std::filesystem::path& dir() const { return m_dir; }

  private:
    std::filesystem::path m_dir;
    bool m_mounted = false;
};

}  // namespace quilmor::test
