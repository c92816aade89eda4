// Counts as the viewer shows them: "1,234,567".
#pragma once

#include <cstdint>
#include <string>

namespace ferlo::viewer {

// Appends the number in decimal with "," between groups of three digits; the overlay writes
// its counts this way into texts whose room is kept from frame to frame.
inline void append_grouped_count(std::string& out, uint64_t n) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (int i = count - 1; i >= 0; --i) {
    out += digits[i];
    if (i > 0 && i % 3 == 0) out += ',';
  }
}

inline std::string format_grouped_count(uint64_t n) {
  std::string out;
  out.reserve(26);
  append_grouped_count(out, n);
  return out;
}

}  // namespace ferlo::viewer
