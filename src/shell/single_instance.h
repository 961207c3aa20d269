// One agent per user: the first start holds a lock and listens on a Unix socket beside it; a later start
// finds the lock taken, hands its arguments and working folder over through the socket and ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ov::shell {

struct SecondStart {
    std::vector<std::string> args;  // without the program name
    std::string working_folder;
};

// The folder of the rendezvous: $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user that
// no one else may enter, else "/tmp/orvane-agent-{uid}", created 0700 and checked the same way. Without a
// path the error says why neither is fit: another user could plant or read the socket there.
struct RendezvousFolder {
    std::optional<std::string> path;
    std::string error;
};
RendezvousFolder rendezvous_folder(const std::optional<std::string>& xdg_runtime_dir);

// The running agent's side: the lock held for the life of the process and the listening socket.
struct InstanceListener {
    int lock_fd = -1;
    int listen_fd = -1;
    std::string socket_path;
};

struct HandedOver {};

// An agent holds the lock but its socket did not take the start: starting a second agent beside it would
// track the same member twice.
struct NoAnswer {
    std::string error;
};

// Takes the single-instance role in `folder` for `identifier`: answers the listener when this process is
// the first, HandedOver once a running agent has taken `me`, NoAnswer when a running agent did not take it,
// or an error text when the rendezvous itself can't be set up (lock file, socket path, bind), which leaves
// no way to tell whether another agent runs. A socket left behind by a crashed agent is replaced.
std::variant<InstanceListener, HandedOver, NoAnswer, std::string> claim_single_instance(const std::string& folder,
                                                                                        const std::string& identifier,
                                                                                        const SecondStart& me);

// Starts the detached thread that accepts later starts and calls `on_second_start` for each, on that
// thread. Only peers of this process's own user are heard. Answers false when the thread can't start.
bool serve_second_starts(const InstanceListener& listener, std::function<void(SecondStart)> on_second_start);

// Lets go of the role before the process image is replaced: the socket stops listening (its thread ends), its
// file is removed and the lock is released, so the new image claims the role again.
void release_single_instance(const InstanceListener& listener);

}  // namespace ov::shell
