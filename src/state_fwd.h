// The AppState handle, for headers that only pass it on.
#pragma once

#include <memory>

namespace ov {
struct AppState;
using AppStateHandle = std::shared_ptr<AppState>;
}  // namespace ov
