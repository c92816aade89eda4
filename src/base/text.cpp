#include "base/text.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "base/unicode.hpp"

namespace ferlo {

std::string shortest_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest digits come from the scientific form; they are then laid out plainly.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) std::abort();
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // Value = 0.d1d2d3... x 10^(exponent + 1).
  const int point = exponent + 1;
  std::string out;
  if (negative) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(point));
  }
  if (out == "-0") return "-0";
  return out;
}

std::string shortest_exponent(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) std::abort();
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_pos = sci.find('e');
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  return std::string(sci.substr(0, e_pos)) + "e" + std::to_string(exponent);
}

std::string plain_number(double v) {
  const double a = std::fabs(v);
  if (std::isfinite(v) && (a >= 1e15 || (a != 0 && a < 1e-15))) return shortest_exponent(v);
  return shortest_decimal(v);
}

std::string count_text(uint64_t n) {
  if (n == std::numeric_limits<uint64_t>::max()) return format("more than {}", n);
  return format("{}", n);
}

std::optional<double> read_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string line_numbers_text(const std::vector<size_t>& numbers) {
  constexpr size_t kShown = 10;
  if (numbers.size() == 1) return format("line {}", numbers[0]);
  std::string text = "lines ";
  for (size_t i = 0; i < numbers.size() && i < kShown; ++i) {
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += format("{}", numbers[i]);
  }
  if (numbers.size() > kShown) text += format(" ... ({} lines in all)", numbers.size());
  return text;
}

std::string fixed_decimal(double v, int decimals) {
  // Not a number, the infinities and a decimal of more than 15 digits before the point (a
  // damaged header's 1e308) read as a plain "{}" spells them.
  if (!std::isfinite(v) || std::fabs(v) >= 1e15) return plain_number(v);
  std::string s = fmt::format("{:.{}f}", v, decimals);
  // A minus sign before nothing but zeros says nothing about the value printed.
  if (s.front() == '-' && s.find_first_of("123456789") == std::string::npos) s.erase(0, 1);
  return s;
}

int scale_decimals(double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return 3;
  // The smallest d with scale * 10^d >= 1, which is ceil(-log10(scale)) without trusting
  // log10 to land exactly on the whole numbers that scales such as 0.001 should give.
  double p = 1;
  for (int d = 0; d <= 9; ++d, p *= 10) {
    if (scale * p >= 1 - 1e-12) return d;
  }
  return 9;
}

std::string quantity_text(uint64_t n, std::string_view one, std::string_view many) {
  return format("{} {}", n, n == 1 ? one : many);
}

std::string utc_time_text(int64_t seconds) {
  // 0000-01-01 00:00:00 and 9999-12-31 23:59:59.
  constexpr int64_t kFirst = -62167219200, kLast = 253402300799;
  if (seconds < kFirst || seconds > kLast) return format("{}", seconds);
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> time{t - day};
  return format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                time.hours().count(), time.minutes().count(), time.seconds().count());
}

namespace {

// Appends the escape of one control character, or returns false for any other character.
bool append_control_escape(std::string& out, uint32_t code, bool keep_layout) {
  if (code == '\n') {
    out += keep_layout ? "\n" : "\\n";
  } else if (code == '\t') {
    out += keep_layout ? "\t" : "\\t";
  } else if (code == '\r') {
    out += "\\r";
  } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
    out += format("\\u{{{:x}}}", code);
  } else {
    return false;
  }
  return true;
}

std::string escaped(std::string_view text, bool keep_layout, bool quote) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + (quote ? 2 : 0));
  if (quote) out += '"';
  // In UTF-8 a C0 control and DEL are single bytes, and a C1 control is 0xC2 then 0x80 to 0x9F.
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (quote && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (c < 0x80 && append_control_escape(out, c, keep_layout)) continue;
    if (c == 0xC2 && i + 1 < valid.size()) {
      const auto next = static_cast<unsigned char>(valid[i + 1]);
      if (next <= 0x9F && append_control_escape(out, next, keep_layout)) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  if (quote) out += '"';
  return out;
}

}  // namespace

std::string printable_text(std::string_view text, bool keep_layout) {
  return escaped(text, keep_layout, false);
}

std::string quoted_text(std::string_view text) { return escaped(text, false, true); }

}  // namespace ferlo
