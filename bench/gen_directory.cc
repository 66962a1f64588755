// gen_directory DIR USERS SCORES_PER_USER [SEED]
//
// Writes DIR/user.suc and DIR/score.suc shaped like a live installation, for
// the benchmark. Dates are relative to today's local date, so about 70% of
// the users are recent enough to be carried and 30% are old enough to be
// dropped. Fields never hold a comma, quote, CR, LF or 0x1A and never start
// or end with a space, and none is empty, so every file reads back field for
// field. Output depends only on SEED and today's date.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: fast, and good enough to make data that does not repeat.
struct Rng {
  std::uint64_t state;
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

// Buffered output: the fields are built straight into a large buffer that is
// written with one fwrite per few MiB.
class Out {
 public:
  explicit Out(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      std::perror(path.c_str());
      std::exit(1);
    }
    buf_.resize(kSize);
  }
  ~Out() { close(); }
  void close() {
    if (file_ == nullptr)
      return;
    flush();
    if (std::fclose(file_) != 0)
      fail();
    file_ = nullptr;
  }
  void put(char c) {
    if (used_ == kSize)
      flush();
    buf_[used_++] = c;
  }
  void put(std::string_view s) {
    if (kSize - used_ < s.size())
      flush();
    std::memcpy(buf_.data() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void num(std::uint64_t v, int width = 0) {
    char tmp[24];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    for (int pad = width - static_cast<int>(end - tmp); pad > 0; --pad)
      put('0');
    put(std::string_view(tmp, static_cast<std::size_t>(end - tmp)));
  }
  void crlf() { put("\r\n"); }
  std::uint64_t bytes() const { return written_ + used_; }

 private:
  static constexpr std::size_t kSize = 8u << 20;
  void flush() {
    if (used_ != 0 && std::fwrite(buf_.data(), 1, used_, file_) != used_)
      fail();
    written_ += used_;
    used_ = 0;
  }
  [[noreturn]] void fail() {
    std::perror(path_.c_str());
    std::exit(1);
  }
  std::string path_;
  std::FILE* file_ = nullptr;
  std::vector<char> buf_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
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

void putKey(Out& out, Rng& rng, std::uint64_t number) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uint64_t v = scramble(number);
  char key[8];
  key[0] = 'U';
  for (int i = 7; i >= 1; --i) {
    key[i] = kDigits[v % 36];
    v /= 36;
  }
  // Each letter's case is drawn anew at every occurrence, so a key almost
  // never has the same case in both files.
  std::uint64_t bits = rng.next();
  for (int i = 0; i < 8; ++i, bits >>= 1) {
    char c = key[i];
    if (c >= 'a' && c <= 'z' && (bits & 1))
      c = static_cast<char>(c - 32);
    if (c >= 'A' && c <= 'Z' && (bits & 1) == 0)
      c = static_cast<char>(c + 32);
    key[i] = c;
  }
  out.put(std::string_view(key, 8));
}

// A string field; some are quoted, as the legacy writer did with text.
void putText(Out& out, Rng& rng, std::string_view s, unsigned quotePercent) {
  bool quote = rng.chance(quotePercent);
  if (quote)
    out.put('"');
  out.put(s);
  if (quote)
    out.put('"');
}

std::string makeName(Rng& rng) {
  std::string s;
  switch (rng.below(10)) {
    case 0:
    case 1: {  // a handle
      std::string_view w = rng.pick(kWords);
      s += static_cast<char>(w[0] - 32);
      s.append(w.substr(1));
      if (rng.chance(50))
        s.append(rng.pick(kWords));
      if (rng.chance(50))
        s += std::to_string(rng.below(100));
      break;
    }
    case 2:  // first, initial, last
      s.append(rng.pick(kFirst));
      s += ' ';
      s += static_cast<char>('A' + rng.below(26));
      s += ". ";
      s.append(rng.pick(kLast));
      break;
    case 3:  // a long, double-barrelled one
      s.append(rng.pick(kFirst));
      s += ' ';
      s.append(rng.pick(kFirst));
      s += ' ';
      s.append(rng.pick(kLast));
      s += '-';
      s.append(rng.pick(kLast));
      break;
    default:
      s.append(rng.pick(kFirst));
      s += ' ';
      s.append(rng.pick(kLast));
  }
  if (rng.chance(5)) {  // upper-case names, as typed on old terminals
    for (char& c : s)
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 32);
  }
  return s;
}

void putDate(Out& out, const std::chrono::year_month_day& d) {
  out.num(static_cast<unsigned>(d.month()), 2);
  out.put('-');
  out.num(static_cast<unsigned>(d.day()), 2);
  out.put('-');
  out.num(static_cast<std::uint64_t>(static_cast<int>(d.year())), 4);
}

std::chrono::year_month_day recordDate(
    Rng& rng, const std::chrono::year_month_day& today) {
  using namespace std::chrono;
  if (rng.chance(70)) {  // called in the last three weeks
    return year_month_day{sys_days{today} - days{rng.range(0, 20)}};
  }
  // Not seen for 2 to 24 months: dropped whatever the day of the month.
  year_month ym =
      year_month{today.year(), today.month()} - months{rng.range(2, 24)};
  unsigned lastDay = static_cast<unsigned>((ym / std::chrono::last).day());
  return ym / day{static_cast<unsigned>(rng.range(1, lastDay))};
}

// One user record. Most are written one field per line; about one in ten
// has several fields on a line separated by commas.
void putUser(Out& out, Rng& rng, std::uint64_t index,
             const std::chrono::year_month_day& today) {
  bool packed = rng.chance(10);
  int field = 0;
  bool commaSeen = false;
  auto sep = [&] {
    ++field;
    if (field == 15) {
      out.crlf();
    } else if (packed && (rng.chance(70) || (field == 14 && !commaSeen))) {
      out.put(',');
      commaSeen = true;
    } else {
      out.crlf();
    }
  };

  std::string name = makeName(rng);
  putText(out, rng, name, 25);  // 1 name
  sep();
  putKey(out, rng, index);  // 2 score key
  sep();
  // 3 e-mail, from the name's letters
  std::string mail;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      mail += c;
    else if (c == ' ' && !mail.empty() && mail.back() != '.')
      mail += '.';
    if (mail.size() >= 20)
      break;
  }
  if (mail.empty() || mail.back() == '.')
    mail += 'x';
  if (rng.chance(40))
    mail += std::to_string(rng.below(1000));
  mail += '@';
  mail.append(rng.pick(kDomains));
  putText(out, rng, mail, 10);
  sep();
  // 4 telephone
  out.num(static_cast<std::uint64_t>(rng.range(201, 989)));
  out.put('-');
  out.put("555-");
  out.num(rng.below(10000), 4);
  sep();
  putText(out, rng, rng.pick(kCities), 20);  // 5 city
  sep();
  putDate(out, recordDate(rng, today));  // 6 record date
  sep();
  out.num(rng.below(rng.chance(80) ? 500 : 60000));  // 7 calls
  sep();
  out.num(
      static_cast<std::uint64_t>(rng.range(1, 25) * 10));  // 8 security level
  sep();
  out.put(rng.chance(30) ? "Yes" : "No");  // 9 expert mode
  sep();
  putText(out, rng, rng.pick(kTerminals), 10);  // 10 terminal
  sep();
  out.num(rng.below(24), 2);  // 11 time of last call
  out.put(':');
  out.num(rng.below(60), 2);
  sep();
  out.num(rng.below(300));  // 12 uploads
  sep();
  out.num(rng.below(2000));  // 13 downloads
  sep();
  out.num(rng.below(rng.chance(90) ? 100000 : 50000000));  // 14 KiB down
  sep();
  putText(out, rng, rng.pick(kComments), 30);  // 15 remark
  sep();
}

void putScoreValue(Out& out, Rng& rng) {
  switch (rng.below(10)) {
    case 0:
    case 1:
      putText(out, rng, rng.pick(kScoreWords), 50);
      break;
    case 2:
      out.num(rng.below(100000));
      out.put('.');
      out.num(rng.below(100), 2);
      break;
    case 3:
      out.put('-');
      out.num(1 + rng.below(999));
      break;
    default:
      out.num(rng.below(rng.chance(50) ? 1000 : 10000000));
  }
}

[[noreturn]] void usage() {
  std::fputs("usage: gen_directory DIR USERS SCORES_PER_USER [SEED]\n", stderr);
  std::exit(2);
}

std::uint64_t parseCount(const char* s) {
  std::uint64_t v = 0;
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, v);
  if (ec != std::errc{} || p != end || p == s)
    usage();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5)
    usage();
  std::string dir = argv[1];
  std::uint64_t users = parseCount(argv[2]);
  std::uint64_t perUser = parseCount(argv[3]);
  std::uint64_t seed = argc == 5 ? parseCount(argv[4]) : 1;
  // Score lines are shuffled through an array of 32-bit user numbers.
  if (users >= 0xFFFFFFFFull || perUser > 1000 ||
      users * perUser >= 0xFFFFFFFFull) {
    std::fputs("gen_directory: too many users or score lines\n", stderr);
    return 2;
  }

  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  std::chrono::year_month_day today{
      std::chrono::year{local.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};

  Rng rng{seed * 0x2545F4914F6CDD1Dull + 0x1234};

  Out userFile(dir + "/user.suc");
  for (std::uint64_t i = 0; i < users; ++i) putUser(userFile, rng, i, today);
  userFile.close();

  // About 5% of the score lines belong to no user; the rest are spread
  // evenly over the users, then the whole file is shuffled.
  constexpr std::uint32_t kOrphan = 0xFFFFFFFFu;
  std::uint64_t total = users * perUser;
  std::uint64_t orphans = users == 0 ? total : total / 20;
  std::vector<std::uint32_t> owner(total);
  for (std::uint64_t j = 0; j < total; ++j) {
    owner[j] = j < orphans ? kOrphan : static_cast<std::uint32_t>(j % users);
  }
  for (std::uint64_t j = total; j > 1; --j) {
    std::swap(owner[j - 1], owner[rng.below(j)]);
  }

  Out scoreFile(dir + "/score.suc");
  for (std::uint32_t who : owner) {
    std::uint64_t number =
        who == kOrphan ? users + rng.next() % (kKeySpace - users) : who;
    putKey(scoreFile, rng, number);
    scoreFile.put(',');
    putScoreValue(scoreFile, rng);
    scoreFile.crlf();
  }
  std::uint64_t scoreBytes = scoreFile.bytes();
  scoreFile.close();

  std::fprintf(stderr,
               "gen_directory: %llu users (%llu bytes), %llu score lines "
               "(%llu unmatched, %llu bytes)\n",
               static_cast<unsigned long long>(users),
               static_cast<unsigned long long>(userFile.bytes()),
               static_cast<unsigned long long>(total),
               static_cast<unsigned long long>(orphans),
               static_cast<unsigned long long>(scoreBytes));
  return 0;
}
