// Report lines and error contexts: the layout every operation's text shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferlo {

// Appends `line` and one "\n".
void push_report_line(std::string& report, std::string_view line);

// "  label           value": two blanks, the label left-aligned in 16 columns, the value.
std::string report_line(std::string_view label, std::string_view value);

// The indentation of a value that continues on a further line (18 blanks).
inline constexpr std::string_view kContinuation = "                  ";

// "  took            {:.1} s  ({:.2} M pts/s, {} threads)" with the pool's worker count.
std::string format_took_line(uint64_t points, double seconds);

// Error contexts of point-file input and output.
std::string with_path_context(std::string_view path, std::string_view error);
std::string reading_context(std::string_view path, std::string_view error);
std::string retag_context(std::string_view path, std::string_view error);
std::string writing_context(std::string_view path, std::string_view error);
std::string closing_context(std::string_view path, std::string_view error);

// "refusing to overwrite a file that already exists:\n  {}"
std::string refuse_overwrite_text(std::string_view path);
// "{} is both the input and the output"
std::string same_input_output_text(std::string_view path);

}  // namespace ferlo
