// Text values and the one text space they live in: a byte budget for live
// texts and a limit of 20 temporary texts alive at once.
#ifndef VELMORA_SERVICES_TEXT_TEXT_SPACE_H_
#define VELMORA_SERVICES_TEXT_TEXT_SPACE_H_

#include <cstddef>
#include <string>
#include <string_view>

/// Large enough for a whole user record of 15 fields at the field limit, a
/// score line and every temporary text the run makes.
constexpr std::size_t kDefaultTextBudget = std::size_t{1} << 20;
constexpr int kMaxTemporaries = 20;

struct TextSpace {
  std::size_t budget = kDefaultTextBudget;
  std::size_t used = 0;  ///< bytes of the named and temporary texts alive
  int temporaries = 0;   ///< temporary texts alive
};

/// True when `extra` more bytes fit.
bool textFits(const TextSpace& space, std::size_t extra);

/// Raises 14 "Out of string space" unless `extra` more bytes fit.
void reserveText(TextSpace& space, std::size_t extra);

/// Assigns to a named text (a record field, a variable), charging the budget
/// for its new length; raises 14 when it does not fit.
void assignText(TextSpace& space, std::string& variable,
                std::string_view value);

/// Gives a named text's bytes back to the space and empties it.
void releaseText(TextSpace& space, std::string& variable);

/// A temporary text: a fresh value owned by whoever receives it, released
/// when it is destroyed. The empty text takes no slot and no room.
class TempText {
 public:
  /// Raises 16 "String formula too complex" for a 21st temporary text and 14
  /// "Out of string space" when the bytes do not fit.
  TempText(TextSpace& space, std::string value);
  TempText(TempText&& other) noexcept;
  TempText(const TempText&) = delete;
  TempText& operator=(const TempText&) = delete;
  TempText& operator=(TempText&&) = delete;
  ~TempText();

  std::string_view view() const { return value_; }
  const std::string& str() const { return value_; }
  std::size_t size() const { return value_.size(); }

 private:
  TextSpace* space_;  // null once moved from or for the empty text
  std::string value_;
};

#endif  // VELMORA_SERVICES_TEXT_TEXT_SPACE_H_
