/*
 * Keeps commands in a map ordered by name, so names come out sorted.
 */
#include "lib/commands.hpp"

namespace quilmor::lib {

// Adding a name that is already present replaces its command.
void CommandTable::add(Command command) {
    auto name = command.name;
    m_commands[name] = std::move(command);
}

// The pointer refers into the table; an unknown name gives null.
const Command* CommandTable::find(const std::string& name) const {
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(m_commands.size());
    for (const auto& [name, _] : m_commands) out.push_back(name);
    return out;
}

}  // namespace quilmor::lib
