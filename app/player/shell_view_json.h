#pragma once
// The Player shell's visible state as JSON, for the automation interface: what a listener
// would read on the window, so end-to-end tests check texts, not widgets.
#include "core/json.h"
#include "model/player_shell.h"

namespace tovu::app {

core::Json shellViewToJson(const model::PlayerShellView& view);

}  // namespace tovu::app
