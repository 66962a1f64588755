// The two new live files of a restore or an undo, made and written side by
// side: each what it keeps of the file it replaces, then what is added.
#ifndef VELMORA_MAINTENANCE_RESTORE_NEW_FILES_H_
#define VELMORA_MAINTENANCE_RESTORE_NEW_FILES_H_

#include <string_view>

class TaskPool;
struct Runtime;

/// One new file: its name, the live file whose owner and mode it takes, its
/// appending channel, and its bytes.
struct NewFileBytes {
  const char* name;
  const char* replaced;
  int channel;
  std::string_view kept;
  std::string_view added;
};

/// Makes both files (with no name, as the run makes its new files) and
/// writes them, the second on a thread of `pool`'s where one can be had,
/// each sent on its way to the disk as soon as it is written. Raises what
/// their making or writing raises; their channels stay open.
void writeNewFiles(Runtime& rt, TaskPool& pool, const NewFileBytes& first,
                   const NewFileBytes& second);

#endif  // VELMORA_MAINTENANCE_RESTORE_NEW_FILES_H_
