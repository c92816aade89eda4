#include "base/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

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

std::string fixed_text(double v, int places) {
  // Not a number and the infinities read as a plain "{}" spells them.
  if (!std::isfinite(v) || std::fabs(v) >= 1e15) return plain_number(v);
  return format("{:.{}f}", v, places);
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

}  // namespace ferlo
