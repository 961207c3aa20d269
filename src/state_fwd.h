// The AppState handle and the listener list, for headers that only pass them on.
#pragma once

#include <memory>

namespace ov {
struct AppState;
using AppStateHandle = std::shared_ptr<AppState>;
struct ListenerList;
}  // namespace ov
