// The run's own spill files, for what it keeps to its end beyond a small
// buffer (the archive's rows and report), and what a full disk under any
// spill of the run says.
#ifndef VELMORA_SERVICES_FILES_RUN_SPILL_H_
#define VELMORA_SERVICES_FILES_RUN_SPILL_H_

#include <memory>
#include <string_view>

#include "platform/spill_files.h"
#include "services/files/spooled_stream.h"
#include "services/runtime/failure.h"

struct Runtime;

/// Spill files of the run's temporary place (--temp-dir, else the current
/// directory), through the platform; a write that the file size limit
/// refuses is noted for `saySpillFailure`. Raises as the creation of a
/// spill file does when the place cannot be opened.
std::unique_ptr<SpillFiles> openSpillPlace(Runtime& rt);

/// The spill files of the run's temporary place (--temp-dir, else the
/// current directory), made at the first call and kept to the run's end.
/// Raises as the creation of a spill file does when the place cannot be
/// opened.
SpillFiles& runSpillFiles(Runtime& rt);

/// A full disk under the spill says where, as a full disk under a new file
/// does, and so does the file size limit (ulimit -f); nothing when another
/// line was said already.
void saySpillFailure(Runtime& rt, FailureCode code);

/// Appends to a stream of the run, which goes to the run's spill files
/// once it outgrows its memory; a full disk there raises 61, saying so.
void spoolBytes(Runtime& rt, SpooledStream& stream, std::string_view bytes);

#endif  // VELMORA_SERVICES_FILES_RUN_SPILL_H_
