#pragma once
// tovu snapshot: the instrument run offline for a while with one lens active and drawing every
// frame, then the aperture as it would be shown (the lens layer over the void) saved as PNG,
// so a person can look at a lens without a display.
#include <iosfwd>

#include "cli/commands.h"

namespace tovu::cli {

inline constexpr double DEFAULT_SNAPSHOT_SECONDS = 6;
inline constexpr int DEFAULT_SNAPSHOT_WIDTH = 960;
inline constexpr int DEFAULT_SNAPSHOT_HEIGHT = 600;
inline constexpr int MAX_SNAPSHOT_SIDE = 4096;

// tovu snapshot [--lens N] [--at SECONDS] [--size WxH] -o out.png [RECIPE or TOKEN]
// Creates a QGuiApplication (offscreen unless QT_QPA_PLATFORM says otherwise) when none
// exists: lens captions need fonts.
int runSnapshot(const Arguments& args, std::ostream& out, std::ostream& err);

}  // namespace tovu::cli
