/*
 * Turns labels, values, paths and error texts into finished strings through the shared format(),
 * leaving it to the caller to print or return them; only the took line reads anything beyond its
 * arguments, the pool's worker count.
 */
#include "base/report.hpp"

#include "base/pool.hpp"
#include "base/text.hpp"

namespace ferlo {

void push_report_line(std::string& report, std::string_view line) {
  report.append(line);
  report.push_back('\n');
}

std::string report_line(std::string_view label, std::string_view value) {
  // The width is a minimum: a label of 16 characters touches its value, and a longer one is kept
  // whole and pushes the value right.
  return format("  {:<16}{}", label, value);
}

std::string format_took_line(uint64_t points, double seconds) {
  // A run too short to time still prints a finite rate.
  const double rate = seconds > 0 ? static_cast<double>(points) / seconds / 1e6 : 0.0;
  // Two blanks, "took" and 12 blanks reach column 18, where report_line starts its values.
  // 50,000,000 points in 4 s give "4.0 s  (12.50 M pts/s". Asking for the worker count builds the
  // pool at its default size if none exists yet, so init_pool must have run before this.
  return format("  took            {:.1f} s  ({:.2f} M pts/s, {} threads)", seconds, rate,
                pool_workers());
}

std::string with_path_context(std::string_view path, std::string_view error) {
  return format("{}: {}", path, error);
}
std::string reading_context(std::string_view path, std::string_view error) {
  return format("reading {}: {}", path, error);
}
std::string retag_context(std::string_view path, std::string_view error) {
  return format("re-tagging a chunk of {}: {}", path, error);
}
std::string writing_context(std::string_view path, std::string_view error) {
  return format("writing {}: {}", path, error);
}
std::string closing_context(std::string_view path, std::string_view error) {
  return format("closing {}: {}", path, error);
}

std::string refuse_overwrite_text(std::string_view path) {
  return format("refusing to overwrite a file that already exists:\n  {}", path);
}
std::string same_input_output_text(std::string_view path) {
  return format("{} is both the input and the output", path);
}

}  // namespace ferlo
