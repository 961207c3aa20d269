// What the service tells this agent about tracking: its application categories (kept in the classification
// cache and map), the applications never captured, and the activity meter's and screenshots' settings.
// A refresh that gets no usable answer (not signed in, no connection, a refusal, a body that isn't JSON) changes nothing and says
// nothing.
#pragma once

#include <string>
#include <string_view>

namespace ov::agent {

struct AgentController;

// GET "/api/classification/categories": the "app" categories, in order, into the cache file (the first
// 5000) and the controller's map (all of them, later ones winning). An answer without usable categories
// empties both.
void refresh_classifications(AgentController& controller);

// GET "/api/compliance/capture-exclusions/effective": the strings of "data.apps", trimmed and lower-cased,
// replace the controller's set (an answer without "apps" empties it).
void refresh_capture_exclusions(AgentController& controller);

// GET "/api/activity/scoring-settings": five unsigned integers, all required; each applied under its own
// condition (saturation and window not 0, the delays together when 1 <= min <= max, threshold not 0).
void refresh_scoring_settings(AgentController& controller);

// An application name as the exclusion set holds it: Unicode white space trimmed, lower-cased.
std::string capture_exclusion_key(std::string_view name);

}  // namespace ov::agent
