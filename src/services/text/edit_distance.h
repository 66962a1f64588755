// How far apart two words are, for a "did you mean" on a mistyped command
// line.
#ifndef VELMORA_SERVICES_TEXT_EDIT_DISTANCE_H_
#define VELMORA_SERVICES_TEXT_EDIT_DISTANCE_H_

#include <cstddef>
#include <string_view>

/// The fewest single-byte insertions, deletions, replacements and swaps of
/// two neighbours that turn `from` into `to`, a to z compared without
/// regard to case ("dryrun" to "dry-run" is 1, "arhcive" to "archive" 1).
std::size_t editDistance(std::string_view from, std::string_view to);

#endif  // VELMORA_SERVICES_TEXT_EDIT_DISTANCE_H_
