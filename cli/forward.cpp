#include "cli/forward.hpp"

#include <sys/socket.h>

#include <iostream>

#include "lib/forward.hpp"
#include "os/local_socket.hpp"

namespace quilmor::cli {

namespace fwd = lib::forward;

Launcher::Connection Launcher::connect(const std::filesystem::path& data_dir, CliEvents& events) {
    const auto socket = os::instance_folder() / (os::instance_name(data_dir) + ".sock");
    os::UniqueFd fd = os::connect_local(socket);
    if (!fd) return {Reach::Absent, nullptr, "no launcher listens at " + socket.string()};
    const timeval tv{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!os::send_all(fd.get(), fwd::request_line(fwd::Hello{}))) {
        return {Reach::Silent, nullptr, "closed the connection"};
    }
    // The greeting's answer is not waited for here: on a busy machine every wait for
    // the other process costs a turn of the scheduler, and the first call can go at
    // once. The reader holds the launcher to its 2 s all the same (lost()).
    return {Reach::Connected, std::unique_ptr<Launcher>(new Launcher(std::move(fd), events)), {}};
}

Launcher::Launcher(os::UniqueFd fd, CliEvents& events) : m_fd(std::move(fd)), m_events(events) {
    m_reader = std::thread([this] { read_answers(); });
}

Launcher::~Launcher() {
    m_closing = true;
    ::shutdown(m_fd.get(), SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
}

void Launcher::lost(const std::string& why) {
    std::cout.flush();
    if (!m_greeted.load()) {
        // Nothing was asked of it yet: as if it had been found so at the start.
        std::cerr << "quilmor-cli: the launcher is running but " << why
                  << "; close it (or wait for it to answer) and try again\n";
        std::cerr.flush();
        std::_Exit(2);
    }
    // Whatever waits (a call's answer, an install's next event, a game's
    // end) would wait for ever: the command ends here, and says where its
    // work stands.
    std::cerr << "\nquilmor-cli: the launcher " << why
              << "; what it was doing may go on in the launcher (see its window, or quilmor-cli status SLUG)\n";
    std::cerr.flush();
    std::_Exit(1);
}

void Launcher::read_answers() {
    os::LineReader reader(fwd::max_answer_bytes);
    std::string line;
    for (;;) {
        const auto got = reader.next(m_fd.get(), line, launcher_patience);
        if (m_closing.load()) return;
        if (got == os::LineReader::Got::TimedOut) {
            lost(m_greeted.load() ? "stopped answering" : "did not answer within 2 s");
        }
        if (got != os::LineReader::Got::Line) lost("closed the connection");
        const auto answer = fwd::parse_answer(line);
        if (!answer) continue;
        if (std::holds_alternative<fwd::Ok>(*answer)) {
            m_greeted = true;
        } else if (const auto* event = std::get_if<fwd::Event>(&*answer)) {
            m_events.emit(event->name, event->payload_json);
        } else if (const auto* reply = std::get_if<fwd::Reply>(&*answer)) {
            m_greeted = true;
            std::lock_guard guard(m_lock);
            auto it = m_waiting.find(reply->id);
            if (it == m_waiting.end()) continue;
            it->second = Context::Answer{reply->ok, reply->text};
            m_answered.notify_all();
        } else if (const auto* error = std::get_if<fwd::Failure>(&*answer)) {
            lost((m_greeted.load() ? "refused a request: " : "refused: ") + error->message);
        }
    }
}

Context::Answer Launcher::call(const std::string& window, const std::string& name, const std::string& args_json) {
    uint64_t id = 0;
    {
        std::lock_guard guard(m_lock);
        id = m_next_id++;
        m_waiting[id] = std::nullopt;
    }
    if (!os::send_all(m_fd.get(), fwd::request_line(fwd::Call{id, window, name, args_json}))) {
        lost("closed the connection");
    }
    std::unique_lock guard(m_lock);
    m_answered.wait(guard, [&] { return m_waiting[id].has_value(); });
    Context::Answer answer = std::move(*m_waiting[id]);
    m_waiting.erase(id);
    return answer;
}

}  // namespace quilmor::cli
