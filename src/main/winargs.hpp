// Splitting a Windows command line into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferlo::cli {

// Splits a whole command line, as the process receives it in UTF-16, by the platform's rules
// for program arguments: blanks and tabs outside double quotes separate arguments; double
// quotes group; backslashes are literal unless they precede a double quote (2n backslashes
// and a quote give n backslashes and a grouping quote, 2n+1 give n backslashes and a literal
// quote); inside quotes two double quotes give one literal quote. The program name, first,
// is read up to the first blank outside quotes, with no escapes. An empty command line gives
// `exe_path` alone. The arguments come back as UTF-8; an unpaired surrogate is kept in the
// generalised UTF-8 form, which only path arguments accept.
std::vector<std::string> split_windows_command_line(std::u16string_view line,
                                                    const std::string& exe_path);

// UTF-16 to UTF-8, keeping unpaired surrogates as three-byte sequences.
std::string utf16_to_utf8(std::u16string_view s);

}  // namespace ferlo::cli
