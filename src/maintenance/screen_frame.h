// The screen frame: a shaded screen, the title, a white-on-blue panel and
// the report window of rows 6 to 14 inside it.
#ifndef VELMORA_MAINTENANCE_SCREEN_FRAME_H_
#define VELMORA_MAINTENANCE_SCREEN_FRAME_H_

#include <string_view>

struct Runtime;

/// 55 characters, printed from column 14 to column 68.
constexpr std::string_view kTitleBanner =
    "Velmora Utility - monthly purge of old users and scores";

void drawScreenFrame(Runtime& rt);

#endif  // VELMORA_MAINTENANCE_SCREEN_FRAME_H_
