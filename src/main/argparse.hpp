// The program's own command-line parser: command definitions, parsing into typed matches,
// help screens and refusals in the layout that modern command-line tools share.
//
// Nothing here knows about ferlo's subcommands; definition.cpp describes them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ferlo::cli {

// How the text of a value is read, and the tag the stored value carries.
enum class ValueType { Path, Text, Flag, F64, U8, U32, U64, Enum };

// One word of a closed set of values, with its line in the long help.
struct PossibleValue {
  std::string name;
  std::string help;
};

// One positional argument or named option of a command.
struct ArgDef {
  std::string id;         // the field of the argument record
  std::string long_name;  // without the dashes; empty for a positional
  char short_name = 0;
  std::vector<std::string> value_names;  // one per value of a use ({"LON", "LAT"})
  ValueType type = ValueType::Text;
  std::vector<PossibleValue> possible;  // for ValueType::Enum, in declaration order
  std::optional<std::string> default_text;
  std::string help;
  std::string long_help;  // empty: the short help serves both
  bool positional = false;
  bool required = false;
  bool repeatable = false;                 // an option that may be given more than once
  bool allow_negative = false;             // a following "-1.5" is a value, not an option
  bool allow_negative_words = false;       // so is any "-" and a digit ("-100 31 22.8", "-10S")
  bool global = false;                     // accepted by every subcommand below its command
  size_t min_values = 1;                   // per use (for a positional: in all)
  size_t max_values = 1;                   // SIZE_MAX: unbounded
  std::vector<std::string> conflicts;      // ids
  std::vector<std::string> required_args;  // ids that must be given with it

  bool is_flag() const { return type == ValueType::Flag; }
  ArgDef& with_help(std::string h) { return help = std::move(h), *this; }
  ArgDef& with_long_help(std::string h) { return long_help = std::move(h), *this; }
  ArgDef& with_default(std::string d) { return default_text = std::move(d), *this; }
  ArgDef& with_values(std::vector<PossibleValue> v) { return possible = std::move(v), *this; }
  ArgDef& with_value_names(std::vector<std::string> names);
  ArgDef& make_required() { return required = true, *this; }
  ArgDef& make_repeatable() { return repeatable = true, *this; }
  ArgDef& negative_numbers() { return allow_negative = true, *this; }
  // For values that are not plain numbers but may start with a minus sign, such as angles:
  // a word of a minus sign and a digit, then anything, is a value.
  ArgDef& negative_words() { return allow_negative = allow_negative_words = true, *this; }
  ArgDef& make_global() { return global = true, *this; }
  ArgDef& with_short(char c) { return short_name = c, *this; }
  ArgDef& conflicts_with(std::string id) { return conflicts.push_back(std::move(id)), *this; }
  ArgDef& requires_arg(std::string id) { return required_args.push_back(std::move(id)), *this; }
  ArgDef& value_count(size_t min, size_t max) { return min_values = min, max_values = max, *this; }
};

// An option named after its id ("keep_off_grid" is --keep-off-grid KEEP_OFF_GRID).
ArgDef option(std::string id, ValueType type);
// A flag named after its id.
ArgDef flag(std::string id);
// A positional shown as its value name; its id is the value name in lower case.
ArgDef positional(std::string value_name, ValueType type);

// A named set of arguments; `multiple = false` lets at most one member be given.
struct GroupDef {
  std::string id;
  std::vector<std::string> members;
  bool multiple = true;
};

struct CommandDef {
  std::string name;
  std::string version;  // non-empty only where -V/--version is offered
  std::string about;
  std::string after_help;
  std::vector<ArgDef> args;
  std::vector<GroupDef> groups;
  std::vector<CommandDef> subcommands;
  bool subcommand_required = false;
  bool help_when_no_args = false;

  ArgDef& add(ArgDef a) { return args.push_back(std::move(a)), args.back(); }
  const ArgDef* find_arg(std::string_view id) const;
  const CommandDef* find_subcommand(std::string_view name) const;
};

// A parsed value with its type tag; `text` is the argument as given.
struct Value {
  ValueType type = ValueType::Text;
  std::string text;
  double f64 = 0;
  uint64_t uint = 0;  // integers, and the position of an enumeration value
};

struct ArgMatch {
  std::vector<Value> values;
  size_t uses = 0;
  bool from_default = false;
  size_t order = 0;  // position of the first use on the command line
};

// What the parser leaves: the values per argument id, and the chosen subcommand.
struct Matches {
  std::map<std::string, ArgMatch> args;
  std::string subcommand;
  std::unique_ptr<Matches> sub;
};

// Parsing stopped early: help or version (exit 0, standard output) or a refusal
// (exit 2, standard error).
struct Refusal {
  int exit_code = 2;
  std::string text;
  bool to_stdout() const { return exit_code == 0; }
};

using ParseResult = std::variant<Matches, Refusal>;

// Parses argv (program name first) against the root command.
ParseResult parse_args(const CommandDef& root, const std::vector<std::string>& argv);

// The file-name part of argv[0], as usage lines show the program.
std::string program_name(std::string_view argv0);

// Help screens. `path` is the chain from the root to the command shown (root first);
// `bin` the program name of the usage line.
std::string render_help(const std::vector<const CommandDef*>& path, std::string_view bin,
                        bool long_form);
// The parser's own `help` subcommand, as its help screen shows it.
const CommandDef& help_command();
std::string usage_line(const std::vector<const CommandDef*>& path, std::string_view bin);

// A refusal in the parser's own layout: "error: " and the message, the usage line
// (when given), and the pointer to the help flag.
std::string render_refusal(std::string_view message, std::string_view usage);

// Close matches, best last, after the rule the suggestions share (Jaro above 0.7).
std::vector<std::string> similar_words(std::string_view word,
                                       const std::vector<std::string>& candidates);
double jaro_similarity(std::string_view a, std::string_view b);

// Reads one value with the reader of `arg`; the error is the reason a reading gives.
struct ValueError {
  std::string reason;  // empty for a word outside an enumeration
};
std::variant<Value, ValueError> read_value(const ArgDef& arg, const std::string& text);
// A 64-bit float in the standard grammar (digits, fraction, exponent, inf, nan), no blanks.
std::variant<double, ValueError> read_f64(const std::string& text);

// "--keep <KEEP>", "-o, --out" is shown as "--out <OUT>", "<SRC>" for positionals.
std::string arg_display(const ArgDef& arg);

bool is_valid_utf8(std::string_view s);
// True for "-12", "-0.35", "-1e3": a minus sign followed by a number.
bool looks_like_negative_number(std::string_view s);

}  // namespace ferlo::cli
