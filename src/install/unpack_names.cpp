/*
 * Splits entry names and link targets into components and judges from those alone where a link
 * leads. Splitting drops empty and "." components but keeps "..", so climbing is left to the
 * callers. target_stays_inside reads one target as text, while resolves_inside walks it through
 * the layout and follows the other links it meets.
 */
#include "install/unpack_names.hpp"

namespace quilmor::install::unpack {

std::vector<std::string> name_parts(std::string_view name) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        // The end of the name acts as a separator too, so the last component is not lost: "a//b\c"
        // gives a, b, c.
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            std::string_view part = name.substr(start, i - start);
            if (!part.empty() && part != ".") out.emplace_back(part);
            start = i + 1;
        }
    }
    return out;
}

std::string joined(std::span<const std::string> parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::span<const std::string> folder_of(const std::vector<std::string>& parts) {
    // Without the check for empty parts, size() - 1 would wrap around.
    return std::span<const std::string>(parts).first(parts.empty() ? 0 : parts.size() - 1);
}

std::string case_collision_text(Kind kind, std::string_view first, std::string_view second) {
    return std::string(kind == Kind::Zip ? "ZIP" : "Archive") +
           " contains names that differ only in case: " + std::string(first) + " and " + std::string(second);
}

std::deque<std::string> target_parts(std::string_view target) {
    std::deque<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= target.size(); ++i) {
        if (i == target.size() || target[i] == '/') {
            const std::string_view part = target.substr(start, i - start);
            if (!part.empty() && part != ".") out.emplace_back(part);
            start = i + 1;
        }
    }
    return out;
}

bool target_stays_inside(std::span<const std::string> folder, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos) return false;
    // From folder "a", "../../b" goes from depth 1 to 0, and the second ".." is refused, whatever
    // follows it.
    size_t depth = folder.size();
    for (const auto& part : target_parts(target)) {
        if (part != "..") {
            ++depth;
        } else if (depth-- == 0) {
            return false;
        }
    }
    return true;
}

bool resolves_inside(const Layout& layout, const Layout::Node& link) {
    const auto folder = folder_of(link.parts);
    std::vector<std::string> at(folder.begin(), folder.end());
    std::deque<std::string> todo = target_parts(link.target);
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        const Layout::Node* node = layout.find(at);
        if (node == nullptr && layout.is_refused_link(at)) return false;
        if (node == nullptr || node->kind != NodeKind::Link) continue;
        // Only relative targets reach the layout, so the way goes on from
        // the folder of the link just met.
        if (++hops > max_link_hops) return false;
        // The link's name gives way to its target, which is walked before the components still
        // waiting. From folder "a", with a/c linking to "../e", the target "c/../d" reaches e,
        // climbs to the top and ends at d, not a/d.
        at.pop_back();
        const std::deque<std::string> more = target_parts(node->target);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
}

}  // namespace quilmor::install::unpack
