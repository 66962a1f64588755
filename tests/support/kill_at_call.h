// Killing the binary at a chosen system call, found without timing: the
// run is traced and stopped when it enters the Nth call of a chosen kind,
// before that call does anything. x86-64 only (the calls are read from its
// registers).
#ifndef VELMORA_TESTS_SUPPORT_KILL_AT_CALL_H_
#define VELMORA_TESTS_SUPPORT_KILL_AT_CALL_H_

#include <sys/syscall.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

#if defined(__x86_64__)

enum class Traced { killed, exited, cannotTrace };

// What to do with the run stopped at the chosen call, instead of killing
// it: something done to the directory before the run goes on.
using AtStop = std::function<void()>;

/// Runs the binary in `dir` with `arguments` and kills it on entering the
/// `occurrence`th system call among `calls` (or does `instead` there and
/// lets it finish, its exit status in `*exitStatus`); `seen` counts those
/// calls. `environment` entries are added to the current ones.
Traced runAndKillAt(const TestDirectory& dir, std::initializer_list<long> calls,
                    int occurrence, int* seen,
                    const std::vector<std::string>& arguments = {},
                    const AtStop& instead = {}, int* exitStatus = nullptr,
                    const std::vector<std::string>& environment = {});

inline const std::initializer_list<long> kWrites = {SYS_write};
inline const std::initializer_list<long> kSyncs = {SYS_fsync, SYS_fdatasync};
inline const std::initializer_list<long> kLinks = {SYS_link, SYS_linkat};
inline const std::initializer_list<long> kRenames = {SYS_renameat2, SYS_rename,
                                                     SYS_renameat};
inline const std::initializer_list<long> kUnlinks = {SYS_unlink, SYS_unlinkat};

#endif

#endif  // VELMORA_TESTS_SUPPORT_KILL_AT_CALL_H_
