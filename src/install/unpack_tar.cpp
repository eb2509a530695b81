#include "install/unpack_entries.hpp"

#include "os/crash_point.hpp"
#include "os/dir_entries.hpp"
#include "os/sys_error.hpp"

namespace quilmor::install::unpack {

namespace fs = std::filesystem;
using os::UniqueFd;

// TAR: one pass in stream order, each entry checked and unpacked in turn,
// the writing on a second thread; links at the end, once every file is
// written.
Status unpack_tar(const fs::path& part, int root, Layout& layout, Budget& budget, Digests& digests,
                  const GrowingFile* grown) {
    Reader reader(part, Kind::TarGz, grown);
    if (reader.error()) return fail(*reader.error());
    WriteBehind behind(reader.blocks());
    for (size_t index = 0;; ++index) {
        Result<archive_entry*> entry = reader.next();
        if (!entry.ok()) return entry.failure();
        if (*entry == nullptr) {
            if (Status whole = reader.drain(); !whole.ok()) return whole;
            if (Status written = behind.finish(); !written.ok()) return written;
            return make_links(root, layout, budget);
        }
        Result<Plan> plan = plan_entry(reader.get(), *entry, Kind::TarGz);
        if (!plan.ok()) return plan.failure();
        Result<std::vector<Layout::Node>> displaced = claim(layout, *plan, index);
        if (!displaced.ok()) return displaced.failure();
        // What an earlier entry wrote gives way to this one. Links are not
        // made yet, so only files and folders are on disk.
        for (const auto& node : *displaced) {
            if (node.kind == NodeKind::Link) continue;
            Result<UniqueFd> folder = open_folder(root, folder_of(node.parts));
            if (!folder.ok()) return folder.failure();
            if (const int err = os::remove_tree_at(folder->get(), node.parts.back()); err != 0) {
                return fail(os::describe_errno(err));
            }
        }
        if (plan->action == Plan::Action::File) {
            if (index > 0) os::crash_point("unpack-under-way");
            if (Status s =
                    unpack_file(reader.get(), *entry, index, root, plan->parts, Kind::TarGz, budget, digests, &behind);
                !s.ok()) {
                return s;
            }
            continue;
        }
        // Folders are made as they come, for skipped entries and links too.
        const auto folder =
            plan->action == Plan::Action::Folder ? std::span<const std::string>(plan->parts) : folder_of(plan->parts);
        if (Result<UniqueFd> made = open_folder(root, folder); !made.ok()) return made.failure();
    }
}

}  // namespace quilmor::install::unpack
