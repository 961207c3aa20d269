// What the tray and the global shortcuts need of the tracking engine: the three session operations and the
// paused flag. Each operation answers whether the service accepted it; their other effects (status text,
// paused flag) are the operations' own.
#pragma once

#include <functional>

namespace ov::shell {

struct SessionActions {
    std::function<bool()> pause;
    std::function<bool()> resume;
    std::function<bool()> stop;       // with no stop note
    std::function<bool()> is_paused;  // a controller runs and its paused flag is set
};

}  // namespace ov::shell
