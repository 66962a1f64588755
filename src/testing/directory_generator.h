// Made-up user and score files for the tests and the benchmark, shaped like
// a live installation: names, keys, dates and values as sysops' files hold
// them, about 5% of the score lines for no user. Switches add what the
// tests need on purpose: users that share a key, the oddities the field
// read knows (quotes, blanks, bare line feeds, NUL, lone CR, odd line ends
// and dates), and damage at the files' ends. With every switch off the
// bytes depend only on the seed, the sizes and today, and stay what the
// benchmark's figures were measured on.
#ifndef VELMORA_TESTING_DIRECTORY_GENERATOR_H_
#define VELMORA_TESTING_DIRECTORY_GENERATOR_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// What to make.
struct DirectoryShape {
  std::uint64_t users = 0;
  std::uint64_t scoreLines = 0;
  /// The date the record dates are made against.
  std::chrono::year_month_day today{};
  /// Of the users, those called in the last three weeks; the others were
  /// last seen 2 to 24 months ago. Unused with `oddDates`.
  unsigned recentPercent = 70;
  /// Each user's key is drawn from users + 3 numbers, so that some users
  /// share a key and some keys are no one's; else every user's key is its
  /// own.
  bool sharedKeys = false;
  /// A quarter of the values have an oddity the field read knows: quotes
  /// (around a comma, a line end, a leading blank, or followed by more),
  /// blanks before or after, a tab, a bare line feed, a NUL, nothing at
  /// all; now and then a score line has more than two fields.
  bool oddValues = false;
  /// Now and then a field or a line ends in a comma, a lone CR or LF CR LF
  /// instead of CR LF.
  bool oddLineEnds = false;
  /// Record dates from the two years before today and the months after it
  /// in the same year, one in eight of them no date at all or an odd one
  /// (empty, a year of 9E99, a type mark, a month of one digit, a leading
  /// blank).
  bool oddDates = false;
  /// One file in eight ends damaged: a record cut short, an empty line,
  /// the end marker and more after it, an over-long field, an open quote,
  /// a last line with no end.
  bool damage = false;
  /// When not empty, field 15 of every user, as it is.
  std::string remark;
};

/// A generated file's bytes: kept in `bytes`, or handed to `flush` (when
/// set) whenever more than `flushAt` bytes are kept, at the end of a record
/// or a line.
struct GeneratedFile {
  std::string bytes;
  std::function<void(std::string_view)> flush;
  std::size_t flushAt = std::size_t{8} << 20;
  std::uint64_t handedOver = 0;
  std::uint64_t size() const { return handedOver + bytes.size(); }
  /// Hands what is kept to `flush`; without one, keeps it.
  void handOver();
};

/// Makes directories one after another from one seed.
class DirectoryGenerator {
 public:
  explicit DirectoryGenerator(std::uint64_t seed);

  /// The user file of `shape` into `users`, then its score file into
  /// `scores`. Returns the score lines for no user's key.
  std::uint64_t generate(const DirectoryShape& shape, GeneratedFile& users,
                         GeneratedFile& scores);

  /// A number in [0, n), from the generator's own sequence, for choices
  /// beside the files.
  std::uint64_t below(std::uint64_t n);

  /// The text of the score key numbered `number`, as a file holds it
  /// before its case is mixed.
  static std::string keyText(std::uint64_t number);

  /// The key number of user `user` (from 0) of the last directory made.
  std::uint64_t userKey(std::uint64_t user) const {
    return sharedKeys_ ? userKeys_[user] : user;
  }

 private:
  std::uint64_t state_;
  bool sharedKeys_ = false;
  std::vector<std::uint64_t> userKeys_;  ///< with shared keys, by user
};

#endif  // VELMORA_TESTING_DIRECTORY_GENERATOR_H_
