// The rules for the names and links an archive brings: which names are safe,
// how the entries shape the staging folder (a later entry replacing an
// earlier one, names that differ only in case), and which links lead only
// inside the game. They work on names alone, before anything is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/paths.hpp"
#include "os/result.hpp"

namespace quilmor::install::unpack {

constexpr std::string_view zip_unsafe_text = "ZIP contains unsafe paths";

constexpr std::string_view tar_unsafe_text = "Archive contains unsafe paths";

enum class Kind { Zip, TarGz, Single };

std::vector<std::string> name_parts(std::string_view name);

std::string joined(std::span<const std::string> parts);

std::span<const std::string> folder_of(const std::vector<std::string>& parts);

std::string case_collision_text(Kind kind, std::string_view first, std::string_view second);

enum class NodeKind { Folder, File, Link };

// The staging folder as the entries so far have shaped it, by the names the
// file system knows them by: case folded where it folds case. A later entry
// replaces whatever an earlier one put at its path, a folder it needs on its
// way included, as tar does with an archive that has been appended to; two
// folder entries of one name simply share the folder. Names that differ
// only in case are refused where the file system would make them one file.
class Layout {
  public:
    struct Node {
        NodeKind kind;
        std::vector<std::string> parts;
        // The entry that made the node, to name it in a refusal.
        std::string entry_name;
        size_t entry;
        uint64_t size;
        std::string target;
    };

    Layout(Kind kind, bool folds_case) : m_kind(kind), m_folds_case(folds_case) {}

    // Puts a node of `kind` at `parts`, and folders at every path above it.
    // Gives back the nodes it displaced, each with everything below it, so
    // that an unpacking that has already written them can remove them.
    Result<std::vector<Node>> claim(std::span<const std::string> parts, NodeKind kind, std::string_view entry_name,
                                    size_t entry, uint64_t size = 0, std::string target = {}) {
        std::vector<Node> displaced;
        for (size_t depth = 1; depth <= parts.size(); ++depth) {
            const std::span<const std::string> path(parts.data(), depth);
            const NodeKind want = depth < parts.size() ? NodeKind::Folder : kind;
            const std::string key = key_of(path);
            if (auto it = m_nodes.find(key); it != m_nodes.end()) {
                if (!std::ranges::equal(it->second.parts, path)) {
                    return fail(case_collision_text(m_kind, it->second.entry_name, entry_name));
                }
                if (it->second.kind == NodeKind::Folder && want == NodeKind::Folder) continue;
                displaced.push_back(std::move(it->second));
                m_nodes.erase(it);
                // Keys below the displaced one run from key + "/" up to, not
                // including, key + "0", the character after "/".
                m_nodes.erase(m_nodes.lower_bound(key + '/'), m_nodes.lower_bound(key + '0'));
            }
            const bool last = depth == parts.size();
            m_nodes.emplace(key, Node{want,
                                      {path.begin(), path.end()},
                                      std::string(entry_name),
                                      entry,
                                      last ? size : 0,
                                      last ? std::exchange(target, {}) : std::string()});
        }
        return displaced;
    }

    const Node* find(std::span<const std::string> parts) const {
        const auto it = m_nodes.find(key_of(parts));
        return it == m_nodes.end() ? nullptr : &it->second;
    }

    // A link refused for where it leads is never made, but a link to it
    // would lead there as well once something else made it.
    void refuse_link(std::span<const std::string> parts) { m_refused_links.insert(key_of(parts)); }
    bool is_refused_link(std::span<const std::string> parts) const { return m_refused_links.contains(key_of(parts)); }

    // In key order, so a folder comes before what it holds.
    const std::map<std::string, Node>& nodes() const { return m_nodes; }

  private:
    std::string key_of(std::span<const std::string> parts) const {
        return m_folds_case ? lower_text(joined(parts)) : joined(parts);
    }

    Kind m_kind;
    bool m_folds_case;
    std::map<std::string, Node> m_nodes;
    std::set<std::string> m_refused_links;
};

// A link target's components, "/" separated, without empty and "." ones.
std::deque<std::string> target_parts(std::string_view target);

// A link is worth making only when its target is relative and, read from
// the link's own folder, never climbs above the staging folder. A backslash
// is refused too: Windows tools read it as a separator, Linux as part of a
// name, and the two readings may lead to different places.
bool target_stays_inside(std::span<const std::string> folder, std::string_view target);

// The kernel gives up on a path after this many links.
constexpr int max_link_hops = 40;

// Follows a link the way the kernel will once every link of the archive is
// made. Reading the target alone is not enough: it may name another link
// that leads out, or a link to a folder followed by "..", which climbs from
// wherever that link points. Links that are never made count as made, so a
// link to a refused one is refused as well. False when the way leaves the
// staging folder or goes round in circles.
bool resolves_inside(const Layout& layout, const Layout::Node& link);

}  // namespace quilmor::install::unpack
