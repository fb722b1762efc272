#include "scan/build_stamp.hpp"

#include <array>
#include <cctype>
#include <vector>

namespace scan {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// Index of `name` in `names`, letter case ignored, or -1.
template <std::size_t N>
int nameIndex(const std::array<std::string_view, N>& names, std::string_view name) {
  if (name.size() != 3) return -1;
  for (std::size_t i = 0; i < N; ++i) {
    bool same = true;
    for (std::size_t k = 0; k < 3; ++k) {
      same = same && std::tolower(static_cast<unsigned char>(name[k])) == names[i][k];
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// A number of `minDigits` to `maxDigits` decimal digits, or -1.
int number(std::string_view text, std::size_t minDigits, std::size_t maxDigits) {
  if (text.size() < minDigits || text.size() > maxDigits) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Three to five upper-case letters; the longer forms end in "T" (CEST, AKST).
bool isZoneAbbreviation(std::string_view text) {
  if (text.size() < 3 || text.size() > 5) return false;
  for (char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return text.size() == 3 || text.back() == 'T';
}

int daysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::string twoDigits(int value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::optional<std::string> firmwareStamp(std::string_view text) {
  // Fields are separated by runs of blanks; nothing may stand before the
  // weekday or after the year.
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return std::nullopt;
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    fields.push_back(text.substr(pos, end - pos));
    pos = text.find_first_not_of(' ', end);
    if (pos == std::string_view::npos) break;
  }
  if (fields.size() != 6) return std::nullopt;

  if (nameIndex(kWeekdays, fields[0]) < 0) return std::nullopt;
  int month = nameIndex(kMonths, fields[1]) + 1;
  if (month == 0) return std::nullopt;
  int day = number(fields[2], 1, 2);

  std::string_view clock = fields[3];
  std::size_t colon1 = clock.find(':');
  std::size_t colon2 = colon1 == std::string_view::npos ? colon1 : clock.find(':', colon1 + 1);
  if (colon2 == std::string_view::npos) return std::nullopt;
  int hours = number(clock.substr(0, colon1), 1, 2);
  int minutes = number(clock.substr(colon1 + 1, colon2 - colon1 - 1), 2, 2);
  int seconds = number(clock.substr(colon2 + 1), 2, 2);
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
    return std::nullopt;
  }
  if (!isZoneAbbreviation(fields[4])) return std::nullopt;
  int year = number(fields[5], 4, 4);
  if (year < 0 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;

  return std::string(fields[5]) + twoDigits(month) + twoDigits(day) + twoDigits(hours) +
         twoDigits(minutes);
}

}  // namespace scan
