/*
 * Keeps the bytes of live texts within the budget and the count of non-empty temporaries within
 * its limit. Named texts are charged by the change in length, while a TempText is charged on
 * construction and refunded by its destructor.
 */
#include "services/text/text_space.h"

#include <utility>

#include "services/runtime/failure.h"

bool textFits(const TextSpace& space, std::size_t extra) {
  // Subtracting from the budget avoids a sum that could wrap: with budget 10 and 8 used, 2 fit and
  // 3 do not.
  return extra <= space.budget && space.used <= space.budget - extra;
}

void reserveText(TextSpace& space, std::size_t extra) {
  if (!textFits(space, extra)) {
    raiseFailure(kOutOfStringSpace);
  }
}

void assignText(TextSpace& space, std::string& variable,
                std::string_view value) {
  if (value.size() > variable.size()) {
    reserveText(space, value.size() - variable.size());
  }
  space.used = space.used - variable.size() + value.size();
  variable.assign(value);
}

void releaseText(TextSpace& space, std::string& variable) {
  space.used -= variable.size();
  variable.clear();
}

TempText::TempText(TextSpace& space, std::string value)
    : space_(nullptr), value_(std::move(value)) {
  if (value_.empty()) {
    return;
  }
  if (space.temporaries >= kMaxTemporaries) {
    raiseFailure(kStringFormulaTooComplex);
  }
  reserveText(space, value_.size());
  // Charged only after both checks, since a constructor that throws runs no destructor to undo it.
  space.used += value_.size();
  ++space.temporaries;
  space_ = &space;
}

TempText::TempText(TempText&& other) noexcept
    : space_(std::exchange(other.space_, nullptr)),
      value_(std::move(other.value_)) {}

TempText::~TempText() {
  if (space_ != nullptr) {
    space_->used -= value_.size();
    --space_->temporaries;
  }
}
