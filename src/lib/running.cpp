/*
 * Keeps one map entry per slug, with one mutex around each access. An entry begins as a
 * reservation without a process, is replaced once the process exists, and is erased when the
 * launch fails or the game ends.
 */
#include "lib/running.hpp"

namespace quilmor::lib {

bool Running::reserve(const std::string& slug) {
    std::lock_guard lock(m_lock);
    // emplace leaves an existing entry alone and yields false, so test and claim are one step
    // under the lock.
    return m_entries.emplace(slug, Entry{}).second;
}

void Running::release(const std::string& slug) {
    std::lock_guard lock(m_lock);
    auto it = m_entries.find(slug);
    if (it != m_entries.end() && !it->second.process_exists) m_entries.erase(it);
}

void Running::started(const std::string& slug, uint64_t start_time, GameStopper stopper) {
    std::lock_guard lock(m_lock);
    m_entries[slug] = Entry{start_time, true, std::move(stopper)};
}

std::optional<GameStopper> Running::stopper(const std::string& slug) const {
    std::lock_guard lock(m_lock);
    auto it = m_entries.find(slug);
    if (it == m_entries.end() || !it->second.process_exists) return std::nullopt;
    // Returned as a copy, which stays usable after another thread removes the entry.
    return it->second.stopper;
}

void Running::remove(const std::string& slug) {
    std::lock_guard lock(m_lock);
    m_entries.erase(slug);
}

bool Running::busy(const std::string& slug) const {
    std::lock_guard lock(m_lock);
    return m_entries.contains(slug);
}

std::vector<std::string> Running::slugs() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    for (const auto& [slug, entry] : m_entries) {
        if (entry.process_exists) out.push_back(slug);
    }
    return out;
}

}  // namespace quilmor::lib
