#include "maintenance/archive/compress_backups.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "maintenance/common/statements.h"
#include "platform/tasks.h"
#include "services/files/durable_file.h"
#include "services/files/held_folder.h"
#include "services/runtime/program.h"

namespace {

CodePosition at(std::uint16_t statement) {
  return {kArchiveUnit, statement};
}

// What one block in flight takes at most: its bytes (a piece of the
// backup, 1 MiB), its member (the compressor's bound, a little more) and a
// compressor's tables.
constexpr std::uint64_t kBlockMemory = std::uint64_t{3} << 20;
// The blocks in flight stay bounded on a machine of many cores: sixteen
// compress a million users' backups in well under a second.
constexpr std::size_t kMostWorkers = 16;

struct Block {
  std::string bytes;
  std::string member;  ///< `bytes` as one gzip member
  int status = 0;      ///< of the compression or its check: 0 or -ENOMEM
  bool holds = false;  ///< `member` restores to `bytes`
};

// Blocks read together, compressed together and written together.
struct Round {
  std::vector<Block> blocks;
  std::size_t count = 0;  ///< of `blocks` in use
};

// The blocks in flight and the threads that compress them, for all the
// backups of a folder. Two rounds take turns: while the pool compresses
// and checks one, this thread writes the one before and reads the next.
class BlockCompression {
 public:
  BlockCompression(const Runtime& rt, const BlockCompressorMaker& make)
      : workers_(std::clamp<std::size_t>(rt.platform.cores, 1, kMostWorkers)),
        pool_(std::min(workers_, blocksInRound(rt, workers_)) - 1),
        make_(make),
        compressors_(workers_) {
    for (Round& round : rounds_) {
      round.blocks.resize(blocksInRound(rt, workers_));
    }
  }

  // Compresses the backup open as `in` into the file open as `out`, which
  // has the backup's owner and mode, and puts it on the disk.
  void compressOne(Runtime& rt, HeldFile& in, const std::string& path,
                   HeldFile& out, const std::string& packedPath) {
    const std::string readWhat = "cannot read " + path;
    Round* compressing = &rounds_[0];
    Round* written = &rounds_[1];
    written->count = 0;
    // An empty backup is one empty member: an empty file is no gzip data.
    if (!readRound(rt, in, *compressing, readWhat)) {
      compressing->blocks[0].bytes.clear();
      compressing->count = 1;
    }
    while (compressing->count > 0 || written->count > 0) {
      statementCheck(rt, at(12));
      TaskThread beside;
      if (compressing->count > 0) {
        beside =
            pool_.start([this, compressing] { compressRound(*compressing); });
        if (!beside.joinable()) {
          compressRound(*compressing);
        }
      }
      writeRound(rt, *written, path, out, packedPath);
      if (compressing->count > 0) {
        readRound(rt, in, *written, readWhat);
      }
      if (beside.joinable()) {
        beside.join();
      }
      std::swap(compressing, written);
    }
    putOnDisk(rt, out, packedPath);
  }

 private:
  // Twice the workers, so that none waits long for a round's last block,
  // within half the memory budget for both rounds (the rest is the run's
  // record's and the channels'), and one at least.
  static std::size_t blocksInRound(const Runtime& rt, std::size_t workers) {
    std::uint64_t most = 2 * workers;
    if (rt.options.memoryBudget != 0) {
      most = std::min<std::uint64_t>(
          most, rt.options.memoryBudget / 2 / 2 / kBlockMemory);
    }
    return static_cast<std::size_t>(std::max<std::uint64_t>(most, 1));
  }

  // Reads the backup's next blocks into `round`: false when none is left.
  static bool readRound(Runtime& rt, HeldFile& in, Round& round,
                        const std::string& what) {
    round.count = 0;
    while (round.count < round.blocks.size() &&
           readPiece(rt, in, round.blocks[round.count].bytes, what)) {
      ++round.count;
    }
    return round.count > 0;
  }

  // Compresses and checks the blocks of `round` on the pool; each part
  // takes the next block left, with a compressor of its own.
  void compressRound(Round& round) {
    std::atomic<std::size_t> next{0};
    const std::size_t count = round.count;
    pool_.run(std::min(workers_, count), [&](std::size_t part) {
      std::unique_ptr<GzipBlockCompressor>& compressor = compressors_[part];
      if (!compressor) {
        compressor = make_();
      }
      for (std::size_t i = next++; i < count; i = next++) {
        Block& block = round.blocks[i];
        block.status = compressor->compress(block.bytes, &block.member);
        block.holds = false;
        if (block.status == 0) {
          int holds = gzipMemberHolds(block.member, block.bytes);
          block.status = std::min(holds, 0);
          block.holds = holds > 0;
        }
      }
    });
  }

  // Writes the members of a compressed round in order, once every one of
  // them is known to restore to its block; the round is then empty.
  static void writeRound(Runtime& rt, Round& round, const std::string& path,
                         HeldFile& out, const std::string& packedPath) {
    for (std::size_t i = 0; i < round.count; ++i) {
      const Block& block = round.blocks[i];
      if (block.status < 0) {
        raiseFolderFailure(rt, -block.status, "cannot compress " + path);
      }
      if (!block.holds) {
        // As an access error of the archive would be.
        rt.position = at(13);
        raiseFailureSaying(rt, kPathFileAccessError,
                           "--compress: the compressed copy of " + path +
                               " did not read back the same; the backup is "
                               "left as it was");
      }
    }
    for (std::size_t i = 0; i < round.count; ++i) {
      writeWhole(rt, out, round.blocks[i].member, packedPath);
    }
    round.count = 0;
  }

  std::size_t workers_;
  std::array<Round, 2> rounds_;
  TaskPool pool_;
  const BlockCompressorMaker& make_;
  /// One for each part of a round: a part runs on one thread at a time.
  std::vector<std::unique_ptr<GzipBlockCompressor>> compressors_;
};

}  // namespace

void compressBackups(Runtime& rt, const ArchiveFolder& archive,
                     const HeldFolder& folder,
                     const std::vector<MovedBackup>& backups,
                     const BlockCompressorMaker& makeCompressor) {
  const std::string syncWhat = "cannot put " + folder.path() + " on the disk";
  // Its threads start with the first backup.
  std::optional<BlockCompression> compression;
  for (const MovedBackup& backup : backups) {
    if (!compression) {
      compression.emplace(rt, makeCompressor);
    }
    const std::string& name = backup.name;
    std::string packed = name + ".gz";
    std::string path = joinPath(folder.path(), name);
    checkStillNamed(rt, archive, folder, "--compress of " + name);
    HeldFile in = openBackup(rt, folder, backup);
    UnfinishedFile out(rt, folder, packed);
    FileInfo info = infoOf(rt, in, "cannot look at " + path);
    giveOwnerAndMode(rt, out.file(), &info, out.path());
    compression->compressOne(rt, in, path, out.file(), out.path());
    closeFile(rt, out.file(), out.path());
    in.close();
    out.renameIntoPlace();
    // The copy is on the disk under its name before the backup goes, and
    // the name goes only while it still holds the backup moved in.
    statementCheck(rt, at(14));
    syncFolder(rt, folder, syncWhat);
    checkStillNamed(rt, archive, folder, "the removal of " + name);
    FileInfo now = entryInfo(rt, folder, name, "cannot look at " + path);
    if (!sameFile(now, backup.identity)) {
      raiseFailureSaying(rt, kPathFileAccessError,
                         path +
                             " is no longer the backup the run moved there; "
                             "it was left, beside its compressed copy");
    }
    removeEntry(rt, folder, name, false, "cannot remove " + path);
  }
  syncFolder(rt, folder, syncWhat);
}
