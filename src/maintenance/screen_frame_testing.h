// For tests: the cells of the finished frame, before any report line.
#ifndef VELMORA_MAINTENANCE_SCREEN_FRAME_TESTING_H_
#define VELMORA_MAINTENANCE_SCREEN_FRAME_TESTING_H_

#include <cstddef>
#include <cstdint>

#include "maintenance/screen_frame.h"
#include "services/screen/screen.h"

/// Shade in 0x19, the title and the panel in 0x1F, row 24 blank in 0x19 and
/// row 25 as the clear left it.
inline Cell finishedFrameCell(int row, int column) {
  if (row == 25) {
    return {' ', 0x07};
  }
  if (row == 24) {
    return {' ', 0x19};
  }
  if (row >= 5 && row <= 15) {
    return {' ', 0x1F};
  }
  if (row == 3 && column >= 14 && column <= 68) {
    return {static_cast<std::uint8_t>(
                kTitleBanner[static_cast<std::size_t>(column - 14)]),
            0x1F};
  }
  return {178, 0x19};
}

#endif  // VELMORA_MAINTENANCE_SCREEN_FRAME_TESTING_H_
