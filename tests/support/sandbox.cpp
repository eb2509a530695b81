/*
 * Creates and removes the temporary folders tests work in, puts changed environment variables
 * back, and reads and writes whole files. The destructors do the restoring, so it also happens
 * when a test leaves its scope early.
 */
#include "support/sandbox.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quilmor::test {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
    // mkdtemp replaces the X's in place, so the real name is known only after the call.
    std::string tmpl = (fs::temp_directory_path() / "quilmor-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

Sandbox::~Sandbox() {
    // The error_code overloads keep a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions follows links, so a linked folder is left alone: its target may lie
        // outside the sandbox.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : m_saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void EnvGuard::remember(const std::string& name) {
    // Keeps the first value seen. Setting a variable from "a" to "b" and then "c" still restores
    // "a".
    if (m_saved.contains(name)) return;
    const char* v = std::getenv(name.c_str());
    m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file throws, so it cannot be mistaken for an empty one.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace quilmor::test
