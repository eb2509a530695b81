/*
 * Runs the minisign program as a child process to make keys and signatures, then reads the results
 * back from the files it wrote. A key must be made under a name before anything is signed with
 * that name.
 */
#include "support/minisign_keys.hpp"

#include <stdexcept>
#include <vector>

#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace quilmor::test {

namespace fs = std::filesystem;

namespace {

void run_minisign(const std::vector<std::string>& argv) {
    const auto r = run_process(argv);
    if (r.exit_code != 0) {
        throw std::runtime_error("minisign failed (" + std::to_string(r.exit_code) + "): " + r.err);
    }
}

}  // namespace

std::string MinisignKeys::make_key(const std::string& name) {
    fs::create_directories(m_dir);
    run_minisign(
        {program, "-G", "-W", "-p", (m_dir / (name + ".pub")).string(), "-s", (m_dir / (name + ".key")).string()});
    return read_file(m_dir / (name + ".pub"));
}

std::string MinisignKeys::sign(const std::string& key, const fs::path& file, const std::string& comment, bool legacy) {
    // The key and the kind are part of the name, so signatures of one file do not overwrite each
    // other: "a" signed with "k" gives "a.k.minisig" or "a.k.legacy.minisig".
    const fs::path sig = m_dir / (file.filename().string() + "." + key + (legacy ? ".legacy" : "") + ".minisig");
    std::vector<std::string> argv = {
        program, "-S", "-s", (m_dir / (key + ".key")).string(), "-m", file.string(), "-x", sig.string(), "-t", comment};
    if (legacy) argv.push_back("-l");
    run_minisign(argv);
    return read_file(sig);
}

std::string MinisignKeys::sign_bytes(const std::string& key, std::string_view bytes, const std::string& comment,
                                     bool legacy) {
    // The counter gives each call its own file, even for equal bytes.
    const fs::path file = m_dir / ("signed-" + std::to_string(m_copies++));
    write_file(file, bytes);
    return sign(key, file, comment, legacy);
}

}  // namespace quilmor::test
