/*
 * Starts the store service as a child process, learns its port from the first line it prints, and
 * gives tests the helpers to talk to it. The constructor returns only once the port is known, so a
 * constructed Devstore can be called at once. Requests go through call_raw, with call turning JSON
 * into text in front of it and manifest building on call, while download uses a client directly.
 * Failures to start or to reach the API throw, whereas manifest, download and list_archive record
 * a test failure and still return a value.
 */
#include "devstore_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace devstore_test {

using namespace std::chrono;

namespace {

// Port 0 asks the system for a free port, so several services can run side by side. The fixed
// options go in front, which puts the caller's own after them.
std::vector<std::string> service_argv(std::vector<std::string> args) {
    args.insert(args.begin(), {QUILMOR_DEVSTORE_BIN, "--port", "0", "--quiet"});
    return args;
}

// The port line comes on a pipe; what the service says on stderr goes to the test's log.
quilmor::test::ChildOptions service_options(const EnvChanges& env) {
    quilmor::test::ChildOptions options;
    options.env = env;
    return options;
}

}  // namespace

Devstore::Devstore(std::vector<std::string> args, const EnvChanges& env)
    : m_process(service_argv(std::move(args)), service_options(env)) {
    std::string line;
    // One deadline covers the whole line. The remaining time is computed anew for each byte, so
    // slow output cannot stretch the wait beyond 60 seconds.
    auto deadline = steady_clock::now() + seconds(60);
    while (line.find('\n') == std::string::npos) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        pollfd p{m_process.out_fd(), POLLIN, 0};
        // The check of left must come first, because poll takes a negative timeout as "wait for
        // ever". A timeout or a poll error leaves the line without its newline, and the parsing
        // below refuses it.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char c;
        // Reads single bytes so that nothing after the newline is taken from the pipe. A result of
        // 0 means the service closed its output, for instance because it exited.
        if (read(m_process.out_fd(), &c, 1) != 1) break;
        line += c;
    }
    try {
        std::size_t used = 0;
        m_port = std::stoi(line, &used);
        // Accepts digits followed by exactly the newline: "4711\n" uses 4 of 5 characters and
        // passes. "4711" cut off before its newline fails, as does "47 x\n", where 2 of 5 are
        // used. An empty line already makes stoi throw, and both cases end in the same handler.
        if (used + 1 != line.size()) throw std::invalid_argument(line);
    } catch (const std::exception&) {
        // Ends the child before the exception leaves the constructor, since no Devstore will exist
        // on which a caller could do it.
        stop();
        throw std::runtime_error("quilmor-devstore did not print its port; first line: \"" + line + "\"");
    }
}

// Builds a new client for each call, so tests share no connection or header state. The timeouts
// are in seconds.
httplib::Client Devstore::client() const {
    httplib::Client c("127.0.0.1", m_port);
    c.set_connection_timeout(5);
    c.set_read_timeout(20);
    return c;
}

std::vector<std::string> signed_in_args(std::vector<std::string> more) {
    more.insert(more.begin(), {"--token", sample_token});
    return more;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

ApiAnswer call_raw(const Devstore& store, const std::string& method, const std::string& path, const std::string& body,
                   const std::optional<std::string>& token) {
    auto c = store.client();
    httplib::Headers headers = token ? bearer(*token) : httplib::Headers{};
    // GET ignores the body, and a method other than GET or POST throws before a request is sent.
    httplib::Result r = method == "GET"    ? c.Get(path, headers)
                        : method == "POST" ? c.Post(path, headers, body, "application/json")
                                           : throw std::invalid_argument(method);
    // Only a failed transfer throws. An HTTP error status is a normal answer, so tests can check
    // for it.
    if (!r) throw std::runtime_error(method + " " + path + " failed: " + httplib::to_string(r.error()));
    ApiAnswer a;
    a.status = r->status;
    a.raw = r->body;
    a.data = Json::parse(r->body, nullptr, false);
    return a;
}

ApiAnswer call(const Devstore& store, const std::string& method, const std::string& path, const Json& body,
               const std::optional<std::string>& token) {
    // A null body becomes empty text, while an empty JSON object would still be sent as "{}".
    return call_raw(store, method, path, body.is_null() ? "" : body.dump(), token);
}

std::vector<Entry> list_archive(const std::string& bytes) {
    std::vector<Entry> out;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_filter_gzip(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        // The error text belongs to the archive object, so it is read before the free. ADD_FAILURE
        // is used because the fatal ASSERT macros cannot stand in a function that returns a value.
        ADD_FAILURE() << "not an archive: " << archive_error_string(a);
        archive_read_free(a);
        return out;
    }
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        // libarchive reuses the entry for the next header, so path, type and permissions are
        // copied out at once.
        Entry entry{archive_entry_pathname(e), archive_entry_filetype(e) == AE_IFDIR,
                    static_cast<unsigned>(archive_entry_perm(e)), ""};
        char buf[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) entry.data.append(buf, static_cast<std::size_t>(n));
        out.push_back(std::move(entry));
    }
    archive_read_free(a);
    return out;
}

Json manifest(const Devstore& store, const std::string& slug, const std::string& platform,
              const std::optional<std::string>& token) {
    auto a = call(store, "GET", "/api/launcher/games/" + slug + "/manifest?platform=" + platform, nullptr, token);
    EXPECT_EQ(a.status, 200) << slug << " " << a.raw;
    return a.data;
}

std::string download(const Devstore& store, const std::string& url, const httplib::Headers& headers) {
    auto r = store.client().Get(url.substr(store.base_url().size()), headers);
    EXPECT_TRUE(r) << url;
    return r ? r->body : "";
}

EnvChanges cli_env(const std::string& box, const std::string& store_url) {
    return {{"QUILMOR_API", store_url},
            {"QUILMOR_DATA_DIR", box + "/data"},
            {"QUILMOR_LIBRARY_DIR", box + "/library"},
            {"QUILMOR_NO_BROWSER", "1"},
            {"XDG_CONFIG_HOME", box + "/config"},
            {"XDG_RUNTIME_DIR", box + "/run"},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QUILMOR_DEMO_OUTPUT", box + "/demo-output.json"}};
}

}  // namespace devstore_test
