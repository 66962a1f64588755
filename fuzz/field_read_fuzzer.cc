// Arbitrary bytes as a file read field by field to its end: only the field
// read's own failures may come out, and the end, once seen, stays.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/files/channels.h"
#include "services/files/field_read.h"
#include "services/files/file_ops.h"
#include "services/files/line_write.h"
#include "services/runtime/failure.h"
#include "services/runtime/runtime.h"
#include "testing/fake_platform.h"
#include "testing/temp_directory.h"

namespace {

bool isFieldFailure(FailureCode code) {
  // 5: a field over the limit; 14: no string space; 62: no data left.
  return code == 5 || code == 14 || code == 62;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The current directory only while an input runs: libFuzzer reads its
  // corpus by relative paths in between.
  static TempDirectory scratch("velmora-fuzz");
  scratch.write("INPUT.TXT",
                std::string(reinterpret_cast<const char*>(data), size));
  ScopedCurrentDirectory here(scratch.path());
  FakePlatform fake;
  Runtime rt(fake.platform);
  std::string field;
  try {
    openChannel(rt, "input.txt", 1, ChannelMode::reading);
    std::size_t fields = 0;
    while (!atEndOfFile(rt, 1)) {
      readField(rt, 1, field);
      if (field.size() > kMaxFieldLength || ++fields > size + 1) {
        std::abort();  // more fields than bytes: the read went backwards
      }
    }
    if (!atEndOfFile(rt, 1)) {
      std::abort();
    }
    try {
      readField(rt, 1, field);
      std::abort();
    } catch (const Failure& failure) {
      if (failure.code != 62) {
        std::abort();
      }
    }
  } catch (const Failure& failure) {
    if (!isFieldFailure(failure.code)) {
      std::abort();
    }
  }
  closeAll(rt);
  return 0;
}
