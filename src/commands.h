// The command bridge's host side: the table of the 44 page commands, how their arguments are read, where
// each runs, and `dispatch_command`, which routes one invocation of the page.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "shell/bridge.h"
#include "shell/tray_items.h"
#include "shell/worker_pool.h"
#include "state.h"

namespace ov {

using shell::Json;
using shell::Outcome;

enum class ArgKind {
    Text,            // a JSON string
    OptionalText,    // a JSON string, or missing / null for none
    Boolean,         // JSON true or false
    Int64,           // a JSON integer in the signed 64-bit range
    OptionalU32,     // a JSON integer from 0 to 4294967295, or missing / null for none
    OptionalNumber,  // any JSON number, or missing / null for none
    Preferences,     // a UserPreferences object: missing members take their defaults, unknown ones are ignored
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

// At once on the event-loop thread; as a job on the worker pool; or as a job that reads the service for the page,
// which holds a place in the reads' lane while it runs.
enum class Runs { AtOnce, Job, Read };

// The managed state or window a command reads before its arguments.
enum class Reads { State, Nothing, Window, TrayItems, WindowThenState };

struct CommandSpec {
    std::string_view name;
    Runs runs;
    Reads reads;
    std::span<const ArgSpec> args;
};

std::span<const CommandSpec> command_table();

// The spec of a name, compared whole and byte for byte; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

// Reads the table's arguments from the invocation's object into a new object holding exactly those keys
// (optional ones as null when none, preferences as the whole record). Keys outside the table are ignored.
// Answers the shell's argument error, naming the command and the key, for the first argument that fails.
std::variant<Json, std::string> read_args(const CommandSpec& spec, const Json& given);

// What a command body gets: its state handle, the calling window, its arguments as read_args gave them,
// and the shell services the window commands need.
struct CommandContext {
    std::string_view name;
    AppStateHandle state;
    std::string window;
    Json args;
    shell::WindowOps window_ops;
    std::shared_ptr<shell::TrayItems> tray_items;
    std::function<void()> shutdown;
};

// A body answers a value or a rejection; one that throws counts as failed.
using CommandBody = std::function<Outcome(CommandContext&)>;
using CommandBodies = std::map<std::string, CommandBody, std::less<>>;

// The rejection of a command whose body is not built yet.
std::string not_available_error(std::string_view command);

// Every command of the table with its body; a command whose body comes with a later piece of the agent has
// an empty entry and answers not_available_error.
CommandBodies agent_command_bodies();

// Reads "closeToTray" from the preferences file, at every call.
bool close_to_tray_enabled(AppState& state);

// What dispatch_command works with; it lives on the event-loop thread.
struct Dispatcher {
    AppStateHandle state;                          // managed state, registered at start-up
    std::shared_ptr<shell::TrayItems> tray_items;  // registered when the tray is built
    shell::WindowOps window_ops;
    std::function<void()> shutdown;  // the agent's shut-down, run before an explicit exit
    CommandBodies bodies;            // a name without a body answers not_available_error
    std::shared_ptr<shell::WorkerPool> pool = std::make_shared<shell::WorkerPool>();
};

struct Invocation {
    std::string name;
    Json args;
    std::string window;  // label of the calling window
    shell::Respond respond;
};

// Routes one invocation: false for a name outside the table (nothing answered, nothing read); otherwise the
// invocation is answered once, before returning for the commands answered at once, later for jobs.
bool dispatch_command(Dispatcher& dispatcher, Invocation invocation);

}  // namespace ov
