// The rotation's files and its four renames, in their order: the live user
// file becomes its backup and the new user file the live one, then the same
// for the score file. The run, the recovery, the journal, the dry run, the
// archive and the summary all read this one table.
#ifndef VELMORA_SERVICES_FILES_ROTATION_NAMES_H_
#define VELMORA_SERVICES_FILES_ROTATION_NAMES_H_

#include <array>
#include <cstddef>
#include <string_view>

/// The six files of the rotation, by their place in `kRotationFileNames`.
enum RotationFile : std::size_t {
  kUserLive,
  kUserNew,
  kUserBackup,
  kScoreLive,
  kScoreNew,
  kScoreBackup,
};

/// One file's names.
struct RotationFileName {
  const char* given;   ///< as the run renames it: "user.suc"
  const char* stored;  ///< the upper-case form it is completed to, and the
                       ///< journal records: "USER.SUC"
};

constexpr std::array<RotationFileName, 6> kRotationFileNames = {{
    {"user.suc", "USER.SUC"},
    {"user.vlm", "USER.VLM"},
    {"user.tcr", "USER.TCR"},
    {"score.suc", "SCORE.SUC"},
    {"score.vlm", "SCORE.VLM"},
    {"score.tcr", "SCORE.TCR"},
}};
constexpr std::size_t kRotationFileCount = kRotationFileNames.size();

/// A live file with the new file that replaces it and the backup it becomes.
struct RotationPair {
  RotationFile live;
  RotationFile fresh;
  RotationFile backup;
};

/// The user file first, then the score file.
constexpr std::array<RotationPair, 2> kRotationPairs = {{
    {kUserLive, kUserNew, kUserBackup},
    {kScoreLive, kScoreNew, kScoreBackup},
}};

struct RotationRename {
  RotationFile from;
  RotationFile to;
};

/// The renames in their order: for each pair, the live file to its backup,
/// then the new file to the live name.
constexpr std::array<RotationRename, 2 * kRotationPairs.size()>
    kRotationRenames = [] {
      std::array<RotationRename, 2 * kRotationPairs.size()> renames{};
      for (std::size_t i = 0; i < kRotationPairs.size(); ++i) {
        const RotationPair& pair = kRotationPairs[i];
        renames[2 * i] = {pair.live, pair.backup};
        renames[2 * i + 1] = {pair.fresh, pair.live};
      }
      return renames;
    }();
constexpr int kRotationRenameCount = static_cast<int>(kRotationRenames.size());

constexpr const char* givenName(RotationFile file) {
  return kRotationFileNames[file].given;
}

constexpr const char* storedForm(RotationFile file) {
  return kRotationFileNames[file].stored;
}

/// Which of the six files are there once the first `done` renames are done
/// (0 to kRotationRenameCount): before the first, the live and new files.
constexpr std::array<bool, kRotationFileCount> presentAfter(int done) {
  std::array<bool, kRotationFileCount> present{};
  for (const RotationPair& pair : kRotationPairs) {
    present[pair.live] = true;
    present[pair.fresh] = true;
  }
  for (int i = 0; i < done; ++i) {
    const RotationRename& rename =
        kRotationRenames[static_cast<std::size_t>(i)];
    present[rename.from] = false;
    present[rename.to] = true;
  }
  return present;
}

/// True when `name` is one of the six, in any letter case.
bool isRotationName(std::string_view name);

/// True when `name` is the user file's or the score file's backup, in any
/// letter case.
bool isRotationBackup(std::string_view name);

#endif  // VELMORA_SERVICES_FILES_ROTATION_NAMES_H_
