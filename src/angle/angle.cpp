/*
 * Turns typed angles into signed decimal degrees, and prints degrees as degrees, minutes and
 * seconds. Parsing works from the outside in: a trailing hemisphere letter and a leading sign come
 * off first, then the marks between the parts become blanks, and the one to three numbers left are
 * summed. Text that does not fit comes back as an error.
 */
#include "angle/angle.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace ferlo {

namespace {

bool is_hemisphere(char c) {
  switch (c) {
    case 'N':
    case 'n':
    case 'E':
    case 'e':
    case 'S':
    case 's':
    case 'W':
    case 'w':
      return true;
    default:
      return false;
  }
}

// The marks that may stand between the parts; each reads as a blank.
std::string blank_out_marks(std::string_view s) {
  // Matched as whole byte sequences, since each of these takes several bytes in UTF-8; bytes that
  // match no mark are copied unchanged.
  static const std::string_view multi_byte[] = {
      "\u00B0",            // degree sign
      "\u02B9", "\u02BA",  // modifier letter prime, double prime
      "\u2032", "\u2033",  // prime, double prime
  };
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool replaced = false;
    for (std::string_view m : multi_byte) {
      if (s.substr(i, m.size()) == m) {
        out += ' ';
        i += m.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    const char c = s[i++];
    const bool mark = c == '\'' || c == '"' || c == ',' || c == ':' || c == 'd' || c == 'D';
    out += mark ? ' ' : c;
  }
  return out;
}

}  // namespace

Result<double> parse_angle(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white(text);
  if (trimmed.empty()) return make_error("empty");
  const Error unreadable{format("cannot read {} as an angle", trimmed)};
  std::string_view s = trimmed;
  bool negative = false;
  if (is_hemisphere(s.back())) {
    const char h = s.back();
    negative = h == 'S' || h == 's' || h == 'W' || h == 'w';
    s = trim_unicode_white(s.substr(0, s.size() - 1));
    // A letter alone holds no number, and s.front() below needs at least one character.
    if (s.empty()) return unreadable;
  }
  if (s.front() == '+' || s.front() == '-') {
    if (s.front() == '-') negative = !negative;
    s = trim_unicode_white(s.substr(1));
  }
  const std::string blanked = blank_out_marks(s);
  const std::vector<std::string_view> parts = split_unicode_white(blanked);
  if (parts.empty() || parts.size() > 3) return unreadable;
  double value = 0, unit = 1;
  static const char* unit_names[] = {"degrees", "minutes", "seconds"};
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::optional<double> v = read_decimal(parts[k]);
    // The one sign allowed is already off, so signbit refuses a sign left on any part, even "-0",
    // which a test for less than zero would let through.
    if (!v || !std::isfinite(*v) || std::signbit(*v)) return unreadable;
    if (k > 0 && *v >= 60) return make_error(format("{} is not a number of {}", *v, unit_names[k]));
    // "13 45 22.68" adds up as 13 + 45/60 + 22.68/3600 = 13.7563.
    value += *v / unit;
    unit *= 60;
  }
  return negative ? -value : value;
}

std::string format_dms(double degrees) {
  // Kept apart from the number because -0.5 has 0 whole degrees, which could not carry the minus.
  const char* sign = degrees < 0 ? "-" : "";
  const double a = std::fabs(degrees);
  double whole = std::trunc(a);
  double minutes = std::trunc((a - whole) * 60);
  // Never below zero: minutes / 60 may round a hair above what the degrees held.
  double seconds = std::max(0.0, (a - whole - minutes / 60) * 3600);
  // Tests the seconds as they will print: 59.99996 would show as 60.0000, so 12 degrees 59 minutes
  // 59.99996 seconds carries twice and prints as 13 degrees exactly.
  if (std::round(seconds * 10000) / 10000 >= 60) {
    seconds = 0;
    minutes += 1;
  }
  if (minutes >= 60) {
    minutes = 0;
    whole += 1;
  }
  return format("{}{:.0f}\u00B0{:02.0f}'{:07.4f}\"", sign, whole, minutes, seconds);
}

}  // namespace ferlo
