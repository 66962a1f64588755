/*
 * Tells whether a name is one of the rotation's files, or one of its backups, by a case-blind walk
 * through the header's tables.
 */
#include "services/files/rotation_names.h"

#include "services/files/names.h"

bool isRotationName(std::string_view name) {
  for (const RotationFileName& file : kRotationFileNames) {
    if (sameIgnoringCase(name, file.stored)) {
      return true;
    }
  }
  return false;
}

bool isRotationBackup(std::string_view name) {
  for (const RotationPair& pair : kRotationPairs) {
    if (sameIgnoringCase(name, storedForm(pair.backup))) {
      return true;
    }
  }
  return false;
}
