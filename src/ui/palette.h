#pragma once
#include <QColor>

namespace tovu::ui {

// The void: the ground every lens layer and the scope start from.
inline const QColor VOID_COLOUR{0x14, 0x12, 0x18};
inline const QColor AMBER{0xc4, 0xa0, 0x6a};
inline const QColor IVORY{0xe6, 0xe1, 0xd3};
inline const QColor IVORY_DIM{0xa3, 0x9e, 0x91};

}  // namespace tovu::ui
