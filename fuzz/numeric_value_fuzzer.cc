// Short arbitrary texts through numericValue: a finite number that is never
// -0, or one of its two failures.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/runtime/failure.h"
#include "services/text/numeric_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 64) {
    return -1;  // the dates it reads are ten bytes; longer adds nothing
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    double value = numericValue(text);
    if (!std::isfinite(value) || (value == 0 && std::signbit(value))) {
      std::abort();
    }
  } catch (const Failure& failure) {
    if (failure.code != 6 && failure.code != 13) {
      std::abort();
    }
  }
  return 0;
}
