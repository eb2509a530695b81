// The command table: every named command the interface can call, with its
// arguments, how it runs, and its handler. Built once at start-up, then read
// only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/result.hpp"

namespace quilmor::lib {

using Json = nlohmann::ordered_json;

enum class Runs { Sync, Async };

enum class ArgKind {
    Text,          // a string, required
    OptionalText,  // a string or null or absent (absent reads as null)
    Bool,          // a boolean, required
    Any,           // any value; absent reads as null
};

struct ArgSpec {
    std::string name;
    ArgKind kind;
    // Extra shape check for the value (after the kind check); returns the
    // reason when the value is unacceptable.
    std::function<std::optional<std::string>(const Json&)> check = {};
    // Objects inside this argument must not repeat a key.
    bool strict_keys = false;
};

// The decoded arguments: one member per declared argument, null when absent.
using Args = Json;

// The windows the launcher opens, by label.
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view player_window = "player";

// Which windows may call a command. The main window may call everything; the
// player window hosts third-party games and gets only what a game page needs.
enum class Callers { MainWindow, MainAndPlayerWindows };

// Who is calling: handed to every handler with its arguments, so a command
// that acts on "its" window needs no hidden state to find it.
struct CallContext {
    std::string_view window;
};

using Handler = std::function<Result<Json>(const Args&, const CallContext&)>;

// One declaration per command: its name, how it runs, its arguments, its
// handler and the windows that may call it. The windows' permission sets are
// read off the table, never listed apart from it.
struct Command {
    std::string name;
    Runs runs = Runs::Sync;
    std::vector<ArgSpec> args;
    Handler run;
    Callers callers = Callers::MainWindow;
    // A synchronous command that only copies a value under its lock, or reads
    // nothing: it may run on any thread, beside the main thread's commands,
    // so that a command line's call of it never waits for the window.
    bool reads_only = false;
};

class CommandTable {
  public:
    void add(Command command);
    const Command* find(const std::string& name) const;
    std::vector<std::string> names() const;

  private:
    std::map<std::string, Command> m_commands;
};

}  // namespace quilmor::lib
