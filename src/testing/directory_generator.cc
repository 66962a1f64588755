#include "testing/directory_generator.h"

#include <charconv>
#include <utility>

#include "testing/generator_oddities.h"
#include "testing/generator_random.h"
#include "testing/generator_words.h"

namespace {

// The fields are built straight into the file's bytes, handed over at the
// end of a record or a line.
class Out {
 public:
  explicit Out(GeneratedFile& file) : file_(file) {}
  void put(char c) { file_.bytes += c; }
  void put(std::string_view s) { file_.bytes.append(s); }
  void num(std::uint64_t v, int width = 0) {
    char tmp[24];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    for (int pad = width - static_cast<int>(end - tmp); pad > 0; --pad) {
      put('0');
    }
    put(std::string_view(tmp, static_cast<std::size_t>(end - tmp)));
  }
  void crlf() { put("\r\n"); }
  /// Where the next byte goes.
  std::size_t mark() const { return file_.bytes.size(); }
  /// The bytes put since `from`, taken out.
  std::string takeFrom(std::size_t from) {
    std::string taken = file_.bytes.substr(from);
    file_.bytes.resize(from);
    return taken;
  }
  void endRecord() {
    if (file_.flush && file_.bytes.size() >= file_.flushAt) {
      file_.handOver();
    }
  }

 private:
  GeneratedFile& file_;
};

// Score keys are 'U' and seven base-36 digits of an affine scramble of a
// number: a bijection on [0, 36^7), so every user's key differs from every
// other user's and from every key made from a number >= USERS.
constexpr std::uint64_t kKeySpace = 78364164096ull;  // 36^7, below 2^37
// Near 0.618 of the space and coprime with 2 and 3, so neighbouring numbers
// give unrelated keys.
constexpr std::uint64_t kKeyMul = 48431237363ull;
constexpr std::uint64_t kKeyAdd = 1234567;

// (number * kKeyMul + kKeyAdd) mod 36^7 without overflowing 64 bits: the
// multiplier is split at bit 20 so that no partial product passes 2^58.
std::uint64_t scramble(std::uint64_t number) {
  constexpr std::uint64_t hi = kKeyMul >> 20, lo = kKeyMul & 0xFFFFF;
  std::uint64_t v = (number * hi) % kKeySpace;
  v = ((v << 20) + number * lo + kKeyAdd) % kKeySpace;
  return v;
}

constexpr char kKeyDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

class Maker {
 public:
  Maker(GeneratorRandom rng, const DirectoryShape& shape)
      : rng_(rng), shape_(shape) {}

  // One user record. Most are written one field per line; about one in ten
  // has several fields on a line separated by commas.
  void putUser(Out& out, std::uint64_t keyNumber) {
    bool packed = rng_.chance(10);
    int field = 0;
    bool commaSeen = false;
    auto sep = [&] {
      ++field;
      std::size_t at = out.mark();
      if (field == 15) {
        out.crlf();
      } else if (packed && (rng_.chance(70) || (field == 14 && !commaSeen))) {
        out.put(',');
        commaSeen = true;
      } else {
        out.crlf();
      }
      sometimesOddLineEnd(out, at);
    };
    std::size_t at = out.mark();

    std::string name = makeName();
    putText(out, name, 25);  // 1 name
    sometimesOdd(out, at);
    sep();
    at = out.mark();
    putKey(out, keyNumber);  // 2 score key
    sometimesOdd(out, at);
    sep();
    // 3 e-mail, from the name's letters
    std::string mail;
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c + 32);
      }
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        mail += c;
      } else if (c == ' ' && !mail.empty() && mail.back() != '.') {
        mail += '.';
      }
      if (mail.size() >= 20) {
        break;
      }
    }
    if (mail.empty() || mail.back() == '.') {
      mail += 'x';
    }
    if (rng_.chance(40)) {
      mail += std::to_string(rng_.below(1000));
    }
    mail += '@';
    mail.append(rng_.pick(kDomains));
    at = out.mark();
    putText(out, mail, 10);
    sometimesOdd(out, at);
    sep();
    // 4 telephone
    at = out.mark();
    out.num(static_cast<std::uint64_t>(rng_.range(201, 989)));
    out.put('-');
    out.put("555-");
    out.num(rng_.below(10000), 4);
    sometimesOdd(out, at);
    sep();
    at = out.mark();
    putText(out, rng_.pick(kCities), 20);  // 5 city
    sometimesOdd(out, at);
    sep();
    putRecordDate(out);  // 6 record date
    sep();
    at = out.mark();
    out.num(rng_.below(rng_.chance(80) ? 500 : 60000));  // 7 calls
    sometimesOdd(out, at);
    sep();
    at = out.mark();
    out.num(static_cast<std::uint64_t>(rng_.range(1, 25) *
                                       10));  // 8 security level
    sometimesOdd(out, at);
    sep();
    at = out.mark();
    out.put(rng_.chance(30) ? "Yes" : "No");  // 9 expert mode
    sometimesOdd(out, at);
    sep();
    at = out.mark();
    putText(out, rng_.pick(kTerminals), 10);  // 10 terminal
    sometimesOdd(out, at);
    sep();
    at = out.mark();
    out.num(rng_.below(24), 2);  // 11 time of last call
    out.put(':');
    out.num(rng_.below(60), 2);
    sometimesOdd(out, at);
    sep();
    at = out.mark();
    out.num(rng_.below(300));  // 12 uploads
    sometimesOdd(out, at);
    sep();
    at = out.mark();
    out.num(rng_.below(2000));  // 13 downloads
    sometimesOdd(out, at);
    sep();
    at = out.mark();
    out.num(rng_.below(rng_.chance(90) ? 100000 : 50000000));  // 14 KiB down
    sometimesOdd(out, at);
    sep();
    if (!shape_.remark.empty()) {
      out.put(shape_.remark);  // 15 remark
    } else {
      at = out.mark();
      putText(out, rng_.pick(kComments), 30);
      sometimesOdd(out, at);
    }
    sep();
    out.endRecord();
  }

  void putScoreLine(Out& out, std::uint64_t keyNumber, std::uint64_t line) {
    std::size_t at = out.mark();
    putKey(out, keyNumber);
    sometimesOdd(out, at);
    out.put(',');
    at = out.mark();
    putScoreValue(out);
    sometimesOdd(out, at);
    if (shape_.oddValues && rng_.below(300) == 0) {
      out.put(",extra,");
      out.num(line);
    }
    at = out.mark();
    out.crlf();
    sometimesOddLineEnd(out, at);
    out.endRecord();
  }

  // Now and then a file's end damaged.
  void damage(Out& out) {
    if (!shape_.damage || rng_.below(8) != 0) {
      return;
    }
    out.put(damagedEnd(rng_.below(kDamageKinds)));
  }

 private:
  void putKey(Out& out, std::uint64_t number) {
    std::string key = DirectoryGenerator::keyText(number);
    // Each letter's case is drawn anew at every occurrence, so a key almost
    // never has the same case in both files.
    std::uint64_t bits = rng_.next();
    for (int i = 0; i < 8; ++i, bits >>= 1) {
      char& c = key[static_cast<std::size_t>(i)];
      if (c >= 'a' && c <= 'z' && (bits & 1)) {
        c = static_cast<char>(c - 32);
      }
      if (c >= 'A' && c <= 'Z' && (bits & 1) == 0) {
        c = static_cast<char>(c + 32);
      }
    }
    out.put(key);
  }

  // A string field; some are quoted, as the legacy writer did with text.
  void putText(Out& out, std::string_view s, unsigned quotePercent) {
    bool quote = rng_.chance(quotePercent);
    if (quote) {
      out.put('"');
    }
    out.put(s);
    if (quote) {
      out.put('"');
    }
  }

  std::string makeName() {
    std::string s;
    switch (rng_.below(10)) {
      case 0:
      case 1: {  // a handle
        std::string_view w = rng_.pick(kWords);
        s += static_cast<char>(w[0] - 32);
        s.append(w.substr(1));
        if (rng_.chance(50)) {
          s.append(rng_.pick(kWords));
        }
        if (rng_.chance(50)) {
          s += std::to_string(rng_.below(100));
        }
        break;
      }
      case 2:  // first, initial, last
        s.append(rng_.pick(kFirst));
        s += ' ';
        s += static_cast<char>('A' + rng_.below(26));
        s += ". ";
        s.append(rng_.pick(kLast));
        break;
      case 3:  // a long, double-barrelled one
        s.append(rng_.pick(kFirst));
        s += ' ';
        s.append(rng_.pick(kFirst));
        s += ' ';
        s.append(rng_.pick(kLast));
        s += '-';
        s.append(rng_.pick(kLast));
        break;
      default:
        s.append(rng_.pick(kFirst));
        s += ' ';
        s.append(rng_.pick(kLast));
    }
    if (rng_.chance(5)) {  // upper-case names, as typed on old terminals
      for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
          c = static_cast<char>(c - 32);
        }
      }
    }
    return s;
  }

  static void putDate(Out& out, const std::chrono::year_month_day& d) {
    out.num(static_cast<unsigned>(d.month()), 2);
    out.put('-');
    out.num(static_cast<unsigned>(d.day()), 2);
    out.put('-');
    out.num(static_cast<std::uint64_t>(static_cast<int>(d.year())), 4);
  }

  std::chrono::year_month_day recordDate() {
    using namespace std::chrono;
    const year_month_day& today = shape_.today;
    if (rng_.chance(shape_.recentPercent)) {  // called in the last 3 weeks
      return year_month_day{sys_days{today} - days{rng_.range(0, 20)}};
    }
    // Not seen for 2 to 24 months: dropped whatever the day of the month.
    year_month ym =
        year_month{today.year(), today.month()} - months{rng_.range(2, 24)};
    unsigned lastDay = static_cast<unsigned>((ym / std::chrono::last).day());
    return ym / day{static_cast<unsigned>(rng_.range(1, lastDay))};
  }

  void putRecordDate(Out& out) {
    if (!shape_.oddDates) {
      putDate(out, recordDate());
      return;
    }
    std::uint64_t kind = rng_.below(rng_.below(10) == 0 ? kOddDateKinds : 300);
    if (kind < kOddDateKinds) {
      out.put(oddDate(kind, shape_.today));
      return;
    }
    // Any day of the two years before, or of this year after today.
    out.num(1 + rng_.below(12), 2);
    out.put('-');
    out.num(1 + rng_.below(28), 2);
    out.put('-');
    out.num(static_cast<std::uint64_t>(static_cast<int>(shape_.today.year())) -
                2 + rng_.below(3),
            4);
  }

  void putScoreValue(Out& out) {
    switch (rng_.below(10)) {
      case 0:
      case 1:
        putText(out, rng_.pick(kScoreWords), 50);
        break;
      case 2:
        out.num(rng_.below(100000));
        out.put('.');
        out.num(rng_.below(100), 2);
        break;
      case 3:
        out.put('-');
        out.num(1 + rng_.below(999));
        break;
      default:
        out.num(rng_.below(rng_.chance(50) ? 1000 : 10000000));
    }
  }

  // The value put since `at`, now and then with an oddity the field read
  // knows.
  void sometimesOdd(Out& out, std::size_t at) {
    if (!shape_.oddValues) {
      return;
    }
    std::uint64_t kind = rng_.below(40);
    if (kind >= kOddValueKinds) {
      return;
    }
    std::string text = out.takeFrom(at);
    // The oddity is the value's own: quotes put around it go first.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
    }
    text = oddValue(std::move(text), kind);
    out.put(text);
  }

  // The line end put since `at`, now and then another.
  void sometimesOddLineEnd(Out& out, std::size_t at) {
    if (!shape_.oddLineEnds || rng_.below(16) != 0) {
      return;
    }
    out.takeFrom(at);
    out.put(oddLineEnd(rng_.below(kOddLineEndKinds)));
  }

  GeneratorRandom rng_;
  const DirectoryShape& shape_;
};

}  // namespace

void GeneratedFile::handOver() {
  if (!flush) {
    return;
  }
  if (!bytes.empty()) {
    flush(bytes);
  }
  handedOver += bytes.size();
  bytes.clear();
}

DirectoryGenerator::DirectoryGenerator(std::uint64_t seed)
    : state_(seed * 0x2545F4914F6CDD1Dull + 0x1234) {}

std::uint64_t DirectoryGenerator::below(std::uint64_t n) {
  return GeneratorRandom{state_}.below(n);
}

std::string DirectoryGenerator::keyText(std::uint64_t number) {
  std::uint64_t v = scramble(number);
  std::string key(8, 'U');
  for (std::size_t i = 7; i >= 1; --i) {
    key[i] = kKeyDigits[v % 36];
    v /= 36;
  }
  return key;
}

std::uint64_t DirectoryGenerator::generate(const DirectoryShape& shape,
                                           GeneratedFile& users,
                                           GeneratedFile& scores) {
  GeneratorRandom rng{state_};
  Maker maker(rng, shape);
  // Keys are numbers of [0, pool): each user's own, or drawn for each.
  std::uint64_t pool = shape.users;
  sharedKeys_ = shape.sharedKeys;
  userKeys_.clear();
  if (shape.sharedKeys) {
    pool = shape.users + 3;
    for (std::uint64_t i = 0; i < shape.users; ++i) {
      userKeys_.push_back(rng.below(pool));
    }
  }

  Out userOut(users);
  for (std::uint64_t i = 0; i < shape.users; ++i) {
    maker.putUser(userOut, userKey(i));
  }
  maker.damage(userOut);
  users.handOver();

  // About 5% of the score lines belong to no user; the rest are spread
  // evenly over the users, then the whole file is shuffled.
  constexpr std::uint32_t kOrphan = 0xFFFFFFFFu;
  std::uint64_t total = shape.scoreLines;
  std::uint64_t orphans = shape.users == 0 ? total : total / 20;
  std::vector<std::uint32_t> owner(total);
  for (std::uint64_t j = 0; j < total; ++j) {
    owner[j] =
        j < orphans ? kOrphan : static_cast<std::uint32_t>(j % shape.users);
  }
  for (std::uint64_t j = total; j > 1; --j) {
    std::swap(owner[j - 1], owner[rng.below(j)]);
  }

  Out scoreOut(scores);
  for (std::uint64_t j = 0; j < total; ++j) {
    std::uint32_t who = owner[j];
    std::uint64_t number =
        who == kOrphan ? pool + rng.next() % (kKeySpace - pool) : userKey(who);
    maker.putScoreLine(scoreOut, number, j);
  }
  maker.damage(scoreOut);
  scores.handOver();
  return orphans;
}
