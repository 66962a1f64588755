#include "testing/directory_generator.h"

#include <charconv>
#include <utility>

namespace {

using namespace std::string_literals;

// splitmix64: fast, and good enough to make data that does not repeat.
struct Rng {
  std::uint64_t& state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) for n <= 2^32; the tiny bias is irrelevant here.
  std::uint64_t below(std::uint64_t n) { return ((next() >> 32) * n) >> 32; }
  std::int64_t range(std::int64_t lo, std::int64_t hi) {  // inclusive
    return lo + static_cast<std::int64_t>(
                    below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&list)[N]) {
    return list[below(N)];
  }
};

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

constexpr std::string_view kFirst[] = {
    "John",    "Mary",        "Robert",     "Patricia",  "Michael",
    "Linda",   "David",       "Barbara",    "Richard",   "Susan",
    "Joseph",  "Jessica",     "Thomas",     "Karen",     "Chris",
    "Nancy",   "Daniel",      "Lisa",       "Al",        "Bo",
    "Ed",      "Jo",          "Maximilian", "Alexandra", "Kim",
    "Sven",    "Ingrid",      "Pedro",      "Ana",       "Yuki",
    "Wei",     "Fatima",      "Olusegun",   "Priya",     "Dmitri",
    "Siobhan", "Bartholomew", "Guinevere",  "Tom",       "Ann",
    "Luc",     "Zoe"};
constexpr std::string_view kLast[] = {"Smith",
                                      "Johnson",
                                      "Williams",
                                      "Brown",
                                      "Jones",
                                      "Garcia",
                                      "Miller",
                                      "Davis",
                                      "Rodriguez",
                                      "Martinez",
                                      "Hernandez",
                                      "Lopez",
                                      "Wilson",
                                      "Anderson",
                                      "Taylor",
                                      "Moore",
                                      "Jackson",
                                      "Lee",
                                      "Ng",
                                      "Wu",
                                      "O'Brien",
                                      "McAllister",
                                      "Van der Berg",
                                      "De la Cruz",
                                      "St. John",
                                      "Oyelaran-Whitfield",
                                      "Kowalczyk",
                                      "Nakamura",
                                      "Schwarzenegger",
                                      "Abernathy",
                                      "Fox",
                                      "Ito",
                                      "Quist",
                                      "Zimmermann"};
constexpr std::string_view kWords[] = {
    "dark",  "star",   "byte",  "wolf", "neon",   "ghost",   "modem",
    "pixel", "blade",  "storm", "zero", "cyber",  "night",   "rider",
    "ansi",  "phreak", "lord",  "iron", "silver", "quantum", "fox",
    "sysop", "baud",   "turbo", "echo", "null",   "shadow",  "king"};
constexpr std::string_view kDomains[] = {
    "example.com", "mail.example.net",    "bbs.example.org",
    "isp.example", "users.example.co.uk", "x.example"};
constexpr std::string_view kCities[] = {"Springfield",
                                        "San Jose",
                                        "New York",
                                        "Austin",
                                        "Toronto",
                                        "Leeds",
                                        "Oslo",
                                        "Salt Lake City",
                                        "Rio de Janeiro",
                                        "Paris",
                                        "Fort Worth",
                                        "St. Louis",
                                        "Ho Chi Minh City",
                                        "Reno",
                                        "Kalamazoo",
                                        "Truth or Consequences",
                                        "Bath"};
constexpr std::string_view kTerminals[] = {"ANSI", "ASCII",  "VT100",
                                           "RIP",  "Avatar", "TTY"};
constexpr std::string_view kComments[] = {"New user",
                                          "Validated by sysop",
                                          "Likes door games",
                                          "Ratio exempt",
                                          "Moved from old board",
                                          "Asked for more time",
                                          "Co-sysop",
                                          "Paid member until renewal",
                                          "Nice",
                                          "Uploads shareware regularly",
                                          "Do not delete",
                                          "Frequent caller from out of state",
                                          "OK"};
constexpr std::string_view kScoreWords[] = {
    "Gold", "Silver", "Bronze",  "N/A",        "DNF",     "Winner",
    "Tie",  "x",      "Level 3", "High score", "pending", "ok"};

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
  Maker(Rng rng, const DirectoryShape& shape) : rng_(rng), shape_(shape) {}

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
      oddLineEnd(out, at);
    };
    std::size_t at = out.mark();

    std::string name = makeName();
    putText(out, name, 25);  // 1 name
    odd(out, at);
    sep();
    at = out.mark();
    putKey(out, keyNumber);  // 2 score key
    odd(out, at);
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
    odd(out, at);
    sep();
    // 4 telephone
    at = out.mark();
    out.num(static_cast<std::uint64_t>(rng_.range(201, 989)));
    out.put('-');
    out.put("555-");
    out.num(rng_.below(10000), 4);
    odd(out, at);
    sep();
    at = out.mark();
    putText(out, rng_.pick(kCities), 20);  // 5 city
    odd(out, at);
    sep();
    putRecordDate(out);  // 6 record date
    sep();
    at = out.mark();
    out.num(rng_.below(rng_.chance(80) ? 500 : 60000));  // 7 calls
    odd(out, at);
    sep();
    at = out.mark();
    out.num(static_cast<std::uint64_t>(rng_.range(1, 25) *
                                       10));  // 8 security level
    odd(out, at);
    sep();
    at = out.mark();
    out.put(rng_.chance(30) ? "Yes" : "No");  // 9 expert mode
    odd(out, at);
    sep();
    at = out.mark();
    putText(out, rng_.pick(kTerminals), 10);  // 10 terminal
    odd(out, at);
    sep();
    at = out.mark();
    out.num(rng_.below(24), 2);  // 11 time of last call
    out.put(':');
    out.num(rng_.below(60), 2);
    odd(out, at);
    sep();
    at = out.mark();
    out.num(rng_.below(300));  // 12 uploads
    odd(out, at);
    sep();
    at = out.mark();
    out.num(rng_.below(2000));  // 13 downloads
    odd(out, at);
    sep();
    at = out.mark();
    out.num(rng_.below(rng_.chance(90) ? 100000 : 50000000));  // 14 KiB down
    odd(out, at);
    sep();
    if (!shape_.remark.empty()) {
      out.put(shape_.remark);  // 15 remark
    } else {
      at = out.mark();
      putText(out, rng_.pick(kComments), 30);
      odd(out, at);
    }
    sep();
    out.endRecord();
  }

  void putScoreLine(Out& out, std::uint64_t keyNumber, std::uint64_t line) {
    std::size_t at = out.mark();
    putKey(out, keyNumber);
    odd(out, at);
    out.put(',');
    at = out.mark();
    putScoreValue(out);
    odd(out, at);
    if (shape_.oddValues && rng_.below(300) == 0) {
      out.put(",extra,");
      out.num(line);
    }
    at = out.mark();
    out.crlf();
    oddLineEnd(out, at);
    out.endRecord();
  }

  // Now and then a file's end damaged.
  void damage(Out& out) {
    if (!shape_.damage || rng_.below(8) != 0) {
      return;
    }
    switch (rng_.below(6)) {
      case 0:
        out.put("half,a,record\r\n");
        break;
      case 1:
        out.put("\r\n");
        break;
      case 2:
        out.put(
            "\x1a"
            "after the marker\r\n");
        break;
      case 3:
        out.put(std::string(32767, 'L') + "\r\n");
        break;
      case 4:
        out.put("\"never closed");
        break;
      default:
        out.put("lone");
    }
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
    using namespace std::chrono;
    const year_month_day& today = shape_.today;
    auto thisMonth = static_cast<unsigned>(today.month());
    auto thisDay = static_cast<unsigned>(today.day());
    auto thisYear = static_cast<std::uint64_t>(static_cast<int>(today.year()));
    switch (rng_.below(rng_.below(10) == 0 ? 8 : 300)) {
      case 0:
        return;  // no date at all
      case 1:
        out.num(thisMonth, 2);
        out.put('-');
        out.num(thisDay, 2);
        out.put("-9E99");
        return;
      case 2:
        out.put("%-");
        out.num(thisDay, 2);
        out.put('-');
        out.num(thisYear, 4);
        return;
      case 3:
        out.num(thisMonth);
        out.put("-1-");
        out.num(thisYear, 4);
        return;
      case 4:
        out.num(thisMonth, 2);
        out.put('-');
        out.num(thisDay, 2);
        out.put("-1.5%");
        return;
      case 5:
        out.put(' ');
        putDate(out, year_month_day{sys_days{today} - days{26}});
        return;
      case 6:
        putDate(out, (today.year() - years{1}) / December / 31);
        return;
      case 7: {
        year_month ahead = year_month{today.year(), today.month()} + months{7};
        putDate(out, ahead / 15);
        return;
      }
      default:
        // Any day of the two years before, or of this year after today.
        out.num(1 + rng_.below(12), 2);
        out.put('-');
        out.num(1 + rng_.below(28), 2);
        out.put('-');
        out.num(thisYear - 2 + rng_.below(3), 4);
    }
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
  void odd(Out& out, std::size_t at) {
    if (!shape_.oddValues) {
      return;
    }
    std::uint64_t kind = rng_.below(40);
    if (kind >= 10) {
      return;
    }
    std::string text = out.takeFrom(at);
    // The oddity is the value's own: quotes put around it go first.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
    }
    switch (kind) {
      case 0:
        text = "\"" + text + ", quoted\"";
        break;
      case 1:
        text = "  " + text + "  ";
        break;
      case 2:
        text = "\t" + text;
        break;
      case 3:
        text += "\nmore";
        break;
      case 4:
        text += "\0x"s;
        break;
      case 5:
        text = "\"" + text + "\"  ";
        break;
      case 6:
        text = "\t\"" + text + "\" rest";
        break;
      case 7:
        text.clear();
        break;
      case 8:
        text = "\" lead space\"";
        break;
      default:
        text = "\"" + text + "\r\n, on two lines\"";
    }
    out.put(text);
  }

  // The line end put since `at`, now and then another.
  void oddLineEnd(Out& out, std::size_t at) {
    if (!shape_.oddLineEnds || rng_.below(16) != 0) {
      return;
    }
    static constexpr std::string_view kEnds[] = {",", "\r", "\n\r\n"};
    out.takeFrom(at);
    out.put(kEnds[rng_.below(3)]);
  }

  Rng rng_;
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
  return Rng{state_}.below(n);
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
  Rng rng{state_};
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
