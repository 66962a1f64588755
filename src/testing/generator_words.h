// The words the directory generator builds its records from: names, mail
// domains, cities, terminals, remarks and score values as sysops' files
// hold them.
#ifndef VELMORA_TESTING_GENERATOR_WORDS_H_
#define VELMORA_TESTING_GENERATOR_WORDS_H_

#include <string_view>

// The lists here have the array type GeneratorRandom::pick takes, which reads the length from the
// type, so an entry can be added without changing a count. Doing so still changes what a seed
// yields: the index is the draw scaled by the length, and a draw halfway through the range gives
// 42 / 2 = 21, Jo. Lengths run from two letters to the eleven of Bartholomew.
inline constexpr std::string_view kFirst[] = {
    "John",    "Mary",        "Robert",     "Patricia",  "Michael",
    "Linda",   "David",       "Barbara",    "Richard",   "Susan",
    "Joseph",  "Jessica",     "Thomas",     "Karen",     "Chris",
    "Nancy",   "Daniel",      "Lisa",       "Al",        "Bo",
    "Ed",      "Jo",          "Maximilian", "Alexandra", "Kim",
    "Sven",    "Ingrid",      "Pedro",      "Ana",       "Yuki",
    "Wei",     "Fatima",      "Olusegun",   "Priya",     "Dmitri",
    "Siobhan", "Bartholomew", "Guinevere",  "Tom",       "Ann",
    "Luc",     "Zoe"};
// Some entries hold an apostrophe, a hyphen, a period or blanks, so a last name cannot be taken as
// one run of letters. None holds a comma or a double quote, which would need quoting in a
// comma-separated record. The longest, Oyelaran-Whitfield, has 18 characters.
inline constexpr std::string_view kLast[] = {"Smith",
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
// Lower-case ASCII of three to seven letters, with no blanks or digits. The entry fox differs from
// the last name Fox only in case, so the two meet wherever case is ignored.
inline constexpr std::string_view kWords[] = {
    "dark",  "star",   "byte",  "wolf", "neon",   "ghost",   "modem",
    "pixel", "blade",  "storm", "zero", "cyber",  "night",   "rider",
    "ansi",  "phreak", "lord",  "iron", "silver", "quantum", "fox",
    "sysop", "baud",   "turbo", "echo", "null",   "shadow",  "king"};
// Nearly all of these sit under names reserved for examples; keep new entries to such names, so
// that generated mail addresses do not point at real hosts. Lengths run from 9 to 19 characters.
inline constexpr std::string_view kDomains[] = {
    "example.com", "mail.example.net",    "bbs.example.org",
    "isp.example", "users.example.co.uk", "x.example"};
// Many entries are several words, up to the 21 characters of Truth or Consequences, so a reader
// that splits at blanks would cut them. As with the names, no entry has a comma, so a state or
// country cannot be added after one without quoting the field.
inline constexpr std::string_view kCities[] = {"Springfield",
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
// Case is mixed on purpose of the data: Avatar is the one entry not all in capitals, so an exact
// comparison with AVATAR fails.
inline constexpr std::string_view kTerminals[] = {"ANSI", "ASCII",  "VT100",
                                                  "RIP",  "Avatar", "TTY"};
// Free text from the two characters of OK to the 33 of the line about an out-of-state caller,
// which varies the record length. No entry holds a comma, quote or line end; oddValue is what adds
// those.
inline constexpr std::string_view kComments[] = {
    "New user",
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
// Score values that are not numbers. No entry starts with a digit, and Level 3 has its digit only
// after a word, so a parse that wants a leading number finds none. The single x is the shortest.
inline constexpr std::string_view kScoreWords[] = {
    "Gold", "Silver", "Bronze",  "N/A",        "DNF",     "Winner",
    "Tie",  "x",      "Level 3", "High score", "pending", "ok"};

#endif  // VELMORA_TESTING_GENERATOR_WORDS_H_
