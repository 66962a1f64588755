/*
 * Reads a whole test directory into a map, and lays out live files beside an archive folder.
 */
#include "tests/support/restore_kit.h"

#include <sys/stat.h>

#include <filesystem>

Files tree(const TestDirectory& dir) {
  Files files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir.path())) {
    // The root and its slash are cut off: under "/tmp/x", "/tmp/x/arch/a" becomes "arch/a".
    std::string name = entry.path().string().substr(dir.path().size() + 1);
    // Links are tested first, because the other two tests follow them and would report the target
    // instead.
    files[name] = entry.is_symlink()        ? "<link>"
                  : entry.is_regular_file() ? dir.read(name)
                  : entry.is_directory()    ? "<folder>"
                                            : "<other>";
  }
  return files;
}

void writeArchived(const TestDirectory& dir) {
  dir.write("user.suc", userRecord("Anna", "ann", dateDaysAgo(1)) +
                            userRecord("Bob", "bob", dateDaysAgo(2)));
  dir.write("score.suc", "ann,1\r\nbob,2\r\n");
  // mkdir makes one level at a time, so the parent has to come first.
  mkdir((dir.path() + "/arch").c_str(), 0755);
  mkdir((dir.path() + "/arch/2027-01-01").c_str(), 0755);
  dir.write("arch/2027-01-01/USER.TCR",
            userRecord("Anna", "ann", dateDaysAgo(40)) +
                userRecord("Cleo", "cleo", dateDaysAgo(40)) +
                userRecord("Dan", "dan", dateDaysAgo(40)));
  dir.write("arch/2027-01-01/SCORE.TCR",
            "ann,1\r\ncleo,3\r\nDAN,4\r\nCleo,5\r\n");
}
