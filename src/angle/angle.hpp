// Angles as users type them (decimal degrees, or degrees, minutes and seconds with a
// hemisphere letter) and as the program prints them (degrees, minutes, seconds).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ferlo {

// Decimal degrees from "13.7563", "13 45 22.68", "13°45'22.68\"N", "100.5W", "-10S" (which is
// +10: the sign and the hemisphere each flip it), "13:45" or "13,5" (13 degrees 5 minutes).
// Degrees have no upper bound here; callers check ranges.
Result<double> parse_angle(std::string_view text);

// "13°45'22.6800\"": the sign, whole degrees, two-digit minutes and seconds with four
// decimals; a rounding that reaches 60 seconds carries into the minutes and degrees.
std::string format_dms(double degrees);

}  // namespace ferlo
