// Counts as the viewer shows them: "1,234,567".
#pragma once

#include <cstdint>
#include <string>

namespace ferlo::viewer {

// The number in decimal with "," between groups of three digits.
inline std::string format_grouped_count(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace ferlo::viewer
