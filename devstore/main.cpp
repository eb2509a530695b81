// quilmor-devstore: a local store service that answers every call the
// launcher makes. See `quilmor-devstore --help`.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>

#include <httplib.h>

#include "builds.hpp"
#include "catalog.hpp"
#include "options.hpp"
#include "os/executable.hpp"
#include "pages.hpp"
#include "service.hpp"
#include "worker_pool.hpp"
#include "world.hpp"

namespace fs = std::filesystem;
using namespace quilmor::devstore;

namespace {

// Far above what tests and demos open at once, low enough that a flood of
// connections costs threads but not the machine.
constexpr size_t max_workers = 512;

fs::path own_folder() {
    const auto exe = quilmor::os::executable_path();
    return exe ? exe->parent_path() : fs::current_path();
}

fs::path make_temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "quilmor-devstore-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    switch (parse_options(argc, argv, options)) {
        case ParseOutcome::ExitOk:
            return 0;
        case ParseOutcome::ExitError:
            return 2;
        case ParseOutcome::Run:
            break;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server, so that
    // the temporary data folder is removed on the way out. Blocked before any
    // other thread exists, so that every thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    fs::path data_dir;
    bool temporary = options.data_dir.empty();
    try {
        data_dir = temporary ? make_temp_folder() : fs::absolute(options.data_dir);
        fs::create_directories(data_dir);
        const fs::path source = QUILMOR_DEVSTORE_SOURCE_DIR;
        Catalog catalog =
            load_catalog(options.catalog_path.empty() ? source / "catalog.json" : fs::path(options.catalog_path));
        if (options.big_build_mib > 0) add_big_build_game(catalog, options.big_build_mib);
        fs::path game =
            options.game_binary.empty() ? own_folder() / "quilmor-demo-game" : fs::path(options.game_binary);
        // The Windows program is looked for beside the service only with its
        // own demo program: a test's --game-binary packs that one everywhere.
        const fs::path windows_game =
            options.game_binary.empty() ? own_folder() / "quilmor-demo-game-windows.exe" : fs::path();
        Builds builds(catalog, data_dir / "builds", game, windows_game);
        Pages pages(source / "web");
        World world(catalog, builds, options, data_dir / "state.json");

        httplib::Server server;
        // A connection holds a worker from its first byte to its close: a
        // download for its whole length, a client that is slow to send for as
        // long as it keeps sending. Workers start as connections come, up to a
        // bound that a test run or a few launchers never reach, and a client
        // that sends nothing for a second is dropped, so idle and half-sent
        // connections cannot keep everyone else waiting.
        server.new_task_queue = [] { return new WorkerPool(max_workers); };
        server.set_read_timeout(std::chrono::seconds(1));
        server.set_keep_alive_timeout(1);
        // No call of ours takes more than a few hundred bytes; a huge body is refused (413).
        server.set_payload_max_length(1 << 20);
        install_routes(server, world, pages, options);
        // cpp-httplib also sets SO_REUSEPORT by default, which lets a second
        // service share a port that is in use instead of failing to start.
        server.set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });

        int port = options.port;
        if (port == 0) {
            port = server.bind_to_any_port(options.host);
            if (port < 0) throw std::runtime_error("cannot listen on " + options.host);
        } else if (!server.bind_to_port(options.host, port)) {
            throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(port) +
                                     " (in use? try --port 0)");
        }
        std::string host = options.host == "0.0.0.0" ? "127.0.0.1" : options.host;
        world.set_base_url("http://" + host + ":" + std::to_string(port));

        // The first line of output is the port alone: scripts and tests read it.
        std::cout << port << std::endl;
        std::cerr << "Quilmor local store at " << world.base_url() << " – " << catalog.games.size() << " games, "
                  << builds.count() << " builds, data in " << data_dir.string() << "\n";

        std::thread([&server, stop_signals] {
            int sig = 0;
            sigwait(&stop_signals, &sig);
            server.stop();
        }).detach();

        bool ok = server.listen_after_bind();
        if (temporary) fs::remove_all(data_dir);
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "quilmor-devstore: " << e.what() << "\n";
        std::error_code ec;
        if (temporary && !data_dir.empty()) fs::remove_all(data_dir, ec);
        return 1;
    }
}
