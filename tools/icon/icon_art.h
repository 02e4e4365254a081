#pragma once
// The program's icon, drawn from one list of shapes: written out as SVG for desktops that scale
// icons themselves, and painted into PNGs at the fixed sizes of the hicolor theme for those that
// do not. Both come from the same numbers, so every size is the same picture.
//
// Thread contract: pure functions; QImage painting needs no application object.
#include <array>
#include <string>

#include <QImage>

namespace tovu::icon {

// The picture's own square, in SVG user units.
inline constexpr int ICON_UNITS = 256;
// The PNG sizes the hicolor theme looks up most often (the desktop entry, menus, task bars).
inline constexpr std::array<int, 8> ICON_SIZES{16, 22, 24, 32, 48, 64, 128, 256};
// The name the desktop entry and the MIME type ask the icon theme for.
inline constexpr const char* ICON_NAME = "org.tovu.player";

// The scalable picture, byte for byte what the shipped .svg holds.
std::string iconSvg();
// The picture painted at `size` × `size` pixels (ARGB32, transparent outside the disc).
QImage iconImage(int size);

}  // namespace tovu::icon
