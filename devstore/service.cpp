#include "service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os/text.hpp"
#include "os/unique_fd.hpp"
#include "util.hpp"

namespace quilmor::devstore {

namespace {

using httplib::Request;
using httplib::Response;

void send(Response& res, const Reply& reply) {
    res.status = reply.status;
    // Replace, not throw, if a request smuggled bad UTF-8 into a text we echo.
    res.set_content(reply.body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace), "application/json");
}

void send_page(Response& res, const Page& page) {
    res.status = page.status;
    res.set_content(page.html, "text/html; charset=utf-8");
}

std::string bearer_token(const Request& req) {
    std::string value = req.get_header_value("Authorization");
    if (value.size() > 7 && os::ascii_lower(value.substr(0, 7)) == "bearer ") {
        auto token = value.substr(7);
        auto b = token.find_first_not_of(' ');
        return b == std::string::npos ? "" : token.substr(b);
    }
    return "";
}

enum class Auth { Public, Required };

// An empty body is an empty object. Otherwise the body must be JSON, or the
// answer is 400 and false is returned.
bool parse_body(const Request& req, Response& res, OrderedJson& body) {
    body = OrderedJson::object();
    if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    // A body nested beyond the bound would overflow the stack when the
    // handlers copy it.
    const bool shallow = quilmor::os::json_nesting_within(req.body);
    if (shallow) body = OrderedJson::parse(req.body, nullptr, false);
    if (!shallow || body.is_discarded()) {
        send(res, error_reply(400, "Malformed JSON body"));
        return false;
    }
    return true;
}

// The peer's own address, not the one the service listens on: with --host
// 0.0.0.0 a client elsewhere must still be turned away.
bool from_this_machine(const Request& req) {
    return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" || req.remote_addr == "::ffff:127.0.0.1";
}

struct Call {
    const Request& req;
    const OrderedJson& body;
    const std::string& token;
    bool signed_in;
};

std::string status_text(int status) {
    switch (status) {
        case 400:
            return "Bad request";
        case 401:
            return "Sign in first";
        case 403:
            return "Not allowed";
        case 404:
            return "Not found";
        case 405:
            return "Method not allowed";
        case 416:
            return "Requested range not satisfiable";
        default:
            return status >= 500 ? "The store had a problem" : "Request failed";
    }
}

class FileReader {
  public:
    explicit FileReader(const std::filesystem::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    bool ok() const { return m_fd.valid(); }
    ssize_t read_at(char* buf, std::size_t size, std::uint64_t offset) const {
        return ::pread(m_fd.get(), buf, size, static_cast<off_t>(offset));
    }

  private:
    os::UniqueFd m_fd;
};

// Parses "bytes=A-B", "bytes=A-" and "bytes=-N" against a file of `size` bytes.
// Returns false for anything we choose not to honour (several ranges), in which
// case the whole file is sent, as HTTP allows.
enum class RangeResult { Whole, Partial, Unsatisfiable };
RangeResult parse_range(const std::string& header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
    if (!header.starts_with("bytes=") || header.find(',') != std::string::npos) return RangeResult::Whole;
    std::string spec = header.substr(6);
    auto dash = spec.find('-');
    if (dash == std::string::npos) return RangeResult::Whole;
    std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    try {
        if (a.empty()) {
            if (b.empty()) return RangeResult::Whole;
            std::uint64_t n = std::stoull(b);
            if (n == 0 || size == 0) return RangeResult::Unsatisfiable;
            first = n >= size ? 0 : size - n;
            last = size - 1;
            return RangeResult::Partial;
        }
        first = std::stoull(a);
        last = b.empty() ? size - 1 : std::stoull(b);
    } catch (const std::exception&) {
        return RangeResult::Whole;
    }
    if (first >= size) return RangeResult::Unsatisfiable;
    if (last < first) return RangeResult::Whole;
    if (last >= size) last = size - 1;
    return RangeResult::Partial;
}

// The --fail rules, which /dev/fail changes while the service runs: a test
// makes the store fail, sees the launcher's way out of it, then lets the
// store answer again and sees the retry succeed.
class FailRules {
  public:
    explicit FailRules(std::vector<FailRule> rules) : m_rules(std::move(rules)) {}

    std::optional<FailRule> match(const std::string& path) const {
        const std::lock_guard lock(m_mutex);
        for (const auto& rule : m_rules) {
            if (rule.matches(path)) return rule;
        }
        return std::nullopt;
    }

    // {"path": "/builds/*", "status": 503} sets the rule for that path;
    // "status": null takes it away.
    Reply control(const OrderedJson& body) {
        const auto path = body.find("path");
        const auto status = body.find("status");
        if (path == body.end() || !path->is_string() || path->get<std::string>().empty() || status == body.end() ||
            !(status->is_null() || (status->is_number_integer() && *status >= 100 && *status <= 599))) {
            return error_reply(400, "Expected {\"path\": \"/builds/*\", \"status\": 100 to 599, or null}");
        }
        FailRule rule;
        rule.path = path->get<std::string>();
        if (rule.path.ends_with('*')) {
            rule.prefix = true;
            rule.path.pop_back();
        }
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_rules, [&](const FailRule& r) { return r.path == rule.path && r.prefix == rule.prefix; });
        if (!status->is_null()) {
            rule.status = status->get<int>();
            m_rules.push_back(rule);
        }
        OrderedJson rules = OrderedJson::array();
        for (const auto& r : m_rules) rules.push_back({{"path", r.path + (r.prefix ? "*" : "")}, {"status", r.status}});
        return Reply{200, OrderedJson{{"failures", rules}}};
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<FailRule> m_rules;
};

// `whole_sent` runs once the last byte of the build has been handed to the
// connection (whatever the ranges were), so that the store can tell a
// finished download from an abandoned one.
void serve_build(const PackedBuild& build, const Request& req, Response& res, const Options& options,
                 std::function<void()> whole_sent) {
    // cpp-httplib would slice the body itself for a Range request, and gets the
    // unsatisfiable case wrong; we answer ranges here and keep it out of the way.
    // (The Request object is not const in the server; only its handler view is.)
    const_cast<Request&>(req).ranges.clear();

    auto reader = std::make_shared<FileReader>(build.file);
    if (!reader->ok()) {
        send(res, error_reply(500, "The build file is gone from the data folder"));
        return;
    }
    std::uint64_t size = build.size, first = 0, last = size == 0 ? 0 : size - 1;
    res.status = 200;
    res.set_header("Accept-Ranges", options.ignore_range ? "none" : "bytes");
    if (!options.ignore_range && req.has_header("Range")) {
        switch (parse_range(req.get_header_value("Range"), size, first, last)) {
            case RangeResult::Whole:
                first = 0;
                last = size == 0 ? 0 : size - 1;
                break;
            case RangeResult::Unsatisfiable:
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                send(res, error_reply(416, "The requested range is beyond the end of the build (" +
                                               std::to_string(size) + " bytes)"));
                return;
            case RangeResult::Partial:
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                    std::to_string(size));
                break;
        }
    }
    std::uint64_t length = size == 0 ? 0 : last - first + 1;
    // --drop-after: the headers promise the whole length, the body stops short
    // and the connection closes, as when a network drops mid-download.
    std::uint64_t limit = options.drop_after ? std::min(length, *options.drop_after) : length;
    const std::uint64_t end_of_file = size;
    res.set_content_provider(static_cast<std::size_t>(length), build.content_type,
                             [reader, first, limit, end_of_file, whole_sent = std::move(whole_sent)](
                                 std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                                 if (offset >= limit) return false;
                                 char buf[64 * 1024];
                                 std::size_t n = std::min<std::uint64_t>({want, sizeof buf, limit - offset});
                                 ssize_t got = reader->read_at(buf, n, first + offset);
                                 if (got <= 0) return false;
                                 if (!sink.write(buf, static_cast<std::size_t>(got))) return false;
                                 if (first + offset + static_cast<std::uint64_t>(got) == end_of_file) whole_sent();
                                 return true;
                             });
}

}  // namespace

void install_routes(httplib::Server& server, World& world, const Pages& pages, const Options& options) {
    // Every launcher API call goes through here: token check, body parsing, JSON answer.
    auto api = [&world](Auth auth, std::function<Reply(const Call&)> fn) {
        return [&world, auth, fn = std::move(fn)](const Request& req, Response& res) {
            std::string token = bearer_token(req);
            bool signed_in = !token.empty() && world.token_valid(token);
            if (auth == Auth::Required && !signed_in) {
                send(res, error_reply(401, token.empty() ? "Sign in first" : "Your sign-in has ended – sign in again"));
                return;
            }
            OrderedJson body;
            if (!parse_body(req, res, body)) return;
            send(res, fn(Call{req, body, token, signed_in}));
        };
    };
    // The control routes make things happen in the store. They need no token,
    // so they answer only a client on this machine, whatever --host says.
    auto control = [](std::function<Reply(const OrderedJson&)> fn) {
        return [fn = std::move(fn)](const Request& req, Response& res) {
            if (!from_this_machine(req)) {
                send(res, error_reply(403, "The control routes answer only on 127.0.0.1"));
                return;
            }
            OrderedJson body;
            if (!parse_body(req, res, body)) return;
            send(res, fn(body));
        };
    };
    const std::string p = "/api/launcher";

    server.Post(p + "/auth/device", api(Auth::Public, [&](const Call& c) { return world.device_start(c.body); }));
    server.Post(p + "/auth/token", api(Auth::Public, [&](const Call& c) { return world.device_token(c.body); }));
    server.Post(p + "/auth/logout", api(Auth::Required, [&](const Call& c) { return world.logout(c.token); }));
    server.Get(p + "/me", api(Auth::Required, [&](const Call&) { return world.me(); }));
    server.Post(p + "/presence", api(Auth::Required, [&](const Call& c) { return world.presence(c.body); }));
    server.Get(p + "/notifications", api(Auth::Required, [&](const Call&) { return world.notifications(); }));
    server.Post(p + "/notifications",
                api(Auth::Required, [&](const Call&) { return world.mark_notifications_read(); }));
    server.Get(p + "/home", api(Auth::Public, [&](const Call&) { return world.home(); }));
    server.Get(p + "/catalog", api(Auth::Public, [&](const Call& c) {
                   return world.catalog_search(c.req.get_param_value("q"), c.req.get_param_value("genre"),
                                               c.req.get_param_value("platform"), c.req.get_param_value("sort"));
               }));
    server.Get(p + "/games/([^/]+)",
               api(Auth::Public, [&](const Call& c) { return world.game(c.req.matches[1], c.signed_in); }));
    server.Get(p + "/games/([^/]+)/manifest", api(Auth::Public, [&](const Call& c) {
                   return world.manifest(c.req.matches[1], c.req.get_param_value("platform"), c.signed_in);
               }));
    server.Post(p + "/games/([^/]+)/session",
                api(Auth::Required, [&](const Call& c) { return world.session(c.req.matches[1]); }));
    server.Post(p + "/wishlist", api(Auth::Required, [&](const Call& c) { return world.wishlist(c.body); }));
    server.Get(p + "/library", api(Auth::Required, [&](const Call&) { return world.library(); }));
    server.Get(p + "/friends", api(Auth::Required, [&](const Call&) { return world.friends(); }));
    server.Post(p + "/friends", api(Auth::Required, [&](const Call& c) { return world.friend_action(c.body); }));
    server.Get(p + "/users",
               api(Auth::Required, [&](const Call& c) { return world.users(c.req.get_param_value("q")); }));
    server.Post(p + "/achievements/unlock", api(Auth::Required, [&](const Call& c) { return world.unlock(c.body); }));
    server.Post(p + "/playtime", api(Auth::Required, [&](const Call& c) { return world.playtime(c.body); }));

    server.Post("/dev/friend-request", control([&](const OrderedJson& b) { return world.control_friend_request(b); }));
    server.Post("/dev/notification", control([&](const OrderedJson& b) { return world.control_notification(b); }));
    server.Post("/dev/presence", control([&](const OrderedJson& b) { return world.control_presence(b); }));
    server.Post("/dev/publish", control([&](const OrderedJson& b) { return world.control_publish(b); }));
    // Lives as long as the server's handlers, which outlive this function.
    auto failures = std::make_shared<FailRules>(options.failures);
    server.Post("/dev/fail", control([failures](const OrderedJson& b) { return failures->control(b); }));

    server.Get("/builds/([^/]+)/([^/]+)", [&](const Request& req, Response& res) {
        const PackedBuild* b = world.builds().by_id(req.matches[1]);
        if (b == nullptr || b->spec.file_name != req.matches[2].str()) {
            send(res, error_reply(404, "No such build"));
            return;
        }
        serve_build(*b, req, res, options, [&world, id = b->id] { world.build_downloaded(id); });
    });

    server.Get("/", [&](const Request&, Response& res) { send_page(res, pages.index(world)); });
    server.Get("/device", [&](const Request& req, Response& res) {
        if (!req.has_param("code")) {
            send_page(res, pages.device_entry(""));
            return;
        }
        send_page(res, pages.device(world.device_page(req.get_param_value("code")), world.catalog().me()));
    });
    server.Post("/device", [&](const Request& req, Response& res) {
        std::string decision = req.get_param_value("decision");
        if (decision != "approve" && decision != "deny") {
            send_page(res, pages.message(400, "Something went wrong", "Choose Approve or Deny on the sign-in page."));
            return;
        }
        send_page(res,
                  pages.device(world.decide(req.get_param_value("code"), decision == "approve"), world.catalog().me()));
    });
    server.Get("/register", [&](const Request&, Response& res) { send_page(res, pages.registration()); });
    server.Get("/u/([^/]+)", [&](const Request& req, Response& res) {
        for (const auto& u : world.catalog().users) {
            if (u.username == req.matches[1].str()) {
                send_page(res, pages.profile(u));
                return;
            }
        }
        send_page(res, pages.message(404, "No such player", "Nobody here goes by that name."));
    });
    server.Get("/games/([^/]+)", [&](const Request& req, Response& res) {
        const Game* g = world.catalog().game_by_slug(req.matches[1]);
        send_page(res, g ? pages.game(*g, world) : pages.message(404, "Game not found", "The store has no such game."));
    });
    server.Get("/play/([^/]+)(/?)", [&](const Request& req, Response& res) {
        const Game* g = world.catalog().game_by_slug(req.matches[1]);
        if (g == nullptr || !g->web) {
            send_page(res, pages.message(404, "Game not found", "There is no browser game here."));
        } else if (req.matches[2].str().empty()) {
            // Relative addresses in a game page resolve against its folder.
            res.set_redirect("/play/" + g->slug + "/", 301);
        } else {
            send_page(res, pages.play(*g));
        }
    });

    server.set_pre_routing_handler([&options, failures](const Request& req, Response& res) {
        if (options.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
        // The switch itself never fails, or a rule like "/*" could not be undone.
        if (req.path == "/dev/fail") return httplib::Server::HandlerResponse::Unhandled;
        if (const auto rule = failures->match(req.path)) {
            send(res,
                 error_reply(rule->status, "Failure injected with --fail " + rule->path + (rule->prefix ? "*" : "")));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Every error answer carries an error text, also the ones cpp-httplib makes
    // itself (unknown paths, unparsable Range headers).
    server.set_error_handler([](const Request&, Response& res) {
        if (res.body.empty()) send(res, error_reply(res.status, status_text(res.status)));
    });
    server.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        send(res, error_reply(500, "The store had a problem: " + what));
    });
    if (!options.quiet) {
        server.set_logger([](const Request& req, const Response& res) {
            std::cerr << req.method << ' ' << req.path << ' ' << res.status << '\n';
        });
    }
}

}  // namespace quilmor::devstore
