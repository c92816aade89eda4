// Help screens, usage lines and the layout of refusals.
//
// The layout is the one modern command-line tools share: the about text, "Usage: ...",
// then "Commands:", "Arguments:" and "Options:" sections with aligned help columns, then
// the after-help text. Help is wrapped at 100 columns; no colours and no terminal probing,
// so the screens are the same wherever they are written.
#include <algorithm>

#include "base/text.hpp"
#include "main/argparse.hpp"

namespace ferlo::cli {

namespace {

// Renders command definitions as plain text. render_help takes the path of commands from the root
// down to the one described, which is the last entry, so the path must not be empty; it joins the
// usage line and the sections and passes the whole through tidy. HelpWriter lays out the argument
// and option sections, both in the short or long form fixed when it is constructed. Text is
// wrapped before it is indented, so a caller of wrap has to take the indentation off the width
// itself.
constexpr size_t kWidth = 100;
constexpr size_t kNextLineIndent = 10;

// Counts the bytes that do not continue a UTF-8 sequence, so a two-byte letter such as é takes one
// column. Padding by size() would shift the columns after such a letter.
size_t display_width(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string spaces(size_t n) { return std::string(n, ' '); }

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// Greedy wrapping at blanks; a word longer than the width stays whole on its own line.
std::string wrap(std::string_view text, size_t width) {
  std::string out;
  size_t start = 0;
  // Each line of the text is wrapped on its own, so the line breaks already in it stay. The break
  // below ends the loop once the last line is appended, also for an empty text.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    std::string wrapped;
    size_t carry = 0, i = 0;
    bool first = true;
    while (i < line.size()) {
      // Blanks at the start of a line form an empty first word, so the line's own indentation is
      // kept.
      size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      const size_t word_end = j;
      while (j < line.size() && line[j] == ' ') ++j;
      const size_t word_width = display_width(line.substr(i, word_end - i));
      // Only the word is measured, not the blanks behind it. With width 10, "hello big world" has
      // carry 6 after "hello ", "big" ends at 9 and fits, and "world" would end at 15, so it
      // starts a new line.
      if (!first && width < carry + word_width) {
        while (!wrapped.empty() && wrapped.back() == ' ') wrapped.pop_back();
        wrapped += '\n';
        carry = 0;
      }
      wrapped.append(line.substr(i, j - i));
      carry += word_width + (j - word_end);
      first = false;
      i = j;
    }
    out += wrapped;
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// The first line gets no indentation, because the caller has already written up to the column
// where it starts.
std::string indent_continuation(const std::string& text, size_t n) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += spaces(n);
  }
  return out;
}

// Only a blank or a tab brings the quotes; inside them a quote or backslash gets a backslash in
// front. A text without blanks is returned as it is, even if it holds quotes or is empty.
std::string quoted_if_blank(const std::string& s) {
  if (s.find_first_of(" \t") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return q + "\"";
}

ArgDef builtin_flag(char short_name, std::string long_name, std::string help) {
  ArgDef a = flag(long_name);
  a.short_name = short_name;
  a.help = std::move(help);
  return a;
}

bool pv_have_help(const ArgDef& a) {
  return std::any_of(a.possible.begin(), a.possible.end(),
                     [](const PossibleValue& pv) { return !pv.help.empty(); });
}

// Decides whether the short and long forms of a command's help differ. Only the command's own
// arguments count, not the global options it inherits.
bool has_long_help(const CommandDef& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(),
                     [](const ArgDef& a) { return !a.long_help.empty() || pv_have_help(a); });
}

// Compares addresses, which works because help_command returns one static object. A copy of that
// definition would not be recognised.
bool is_help_command(const CommandDef& cmd) { return &cmd == &help_command(); }

// The named options a command's help lists: its own, the global ones of the commands
// above it, then the help and version flags.
std::vector<ArgDef> visible_options(const std::vector<const CommandDef*>& path, bool use_long) {
  std::vector<ArgDef> out;
  const CommandDef& cmd = *path.back();
  if (is_help_command(cmd)) return out;
  for (const ArgDef& a : cmd.args)
    if (!a.positional) out.push_back(a);
  // Stops before the last command of the path, whose own options, global ones included, were added
  // above and would otherwise be listed twice.
  for (size_t level = 0; level + 1 < path.size(); ++level)
    for (const ArgDef& a : path[level]->args)
      if (a.global) out.push_back(a);
  std::string help_text = "Print help";
  if (has_long_help(cmd)) {
    help_text =
        use_long ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
  }
  out.push_back(builtin_flag('h', "help", help_text));
  if (!cmd.version.empty()) out.push_back(builtin_flag('V', "version", "Print version"));
  return out;
}

class HelpWriter {
 public:
  HelpWriter(bool use_long) : use_long_(use_long) {}

  std::string section(const std::vector<ArgDef>& args);

 private:
  std::string spec_values(const ArgDef& a) const;
  std::string body(const ArgDef& a) const;
  std::string possible_values(const ArgDef& a, size_t indent) const;
  // True when the values get a block of their own below the help. spec_values then leaves out its
  // bracketed list, so the names are not shown twice.
  bool long_values(const ArgDef& a) const { return use_long_ && pv_have_help(a); }

  bool use_long_;
};

std::string HelpWriter::spec_values(const ArgDef& a) const {
  std::vector<std::string> parts;
  if (a.default_text) parts.push_back("[default: " + quoted_if_blank(*a.default_text) + "]");
  if (!a.possible.empty() && !long_values(a)) {
    std::string names;
    for (const PossibleValue& pv : a.possible) names += (names.empty() ? "" : ", ") + pv.name;
    parts.push_back("[possible values: " + names + "]");
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : use_long_ ? "\n" : " ") + p;
  return out;
}

std::string HelpWriter::body(const ArgDef& a) const {
  std::string text = use_long_ && !a.long_help.empty() ? a.long_help : a.help;
  // The two texts stand in for each other: the long form uses help when long_help is empty, and
  // the short form uses long_help when help is empty.
  if (text.empty()) text = a.long_help;
  const std::string spec = spec_values(a);
  if (!spec.empty()) text += (text.empty() ? "" : use_long_ ? "\n\n" : " ") + spec;
  return text;
}

std::string HelpWriter::possible_values(const ArgDef& a, size_t indent) const {
  if (!long_values(a)) return {};
  size_t longest = 0;
  for (const PossibleValue& pv : a.possible) longest = std::max(longest, display_width(pv.name));
  std::string out = "\n" + spaces(indent) + "Possible values:";
  // The column where a value's help starts: the indent, "- ", the longest name, then ":" and a
  // blank. With indent 10 and a longest name of 7 it is 10 + 2 + 7 + 2 = 21.
  const size_t text_col = indent + 2 + longest + 2;
  for (const PossibleValue& pv : a.possible) {
    std::string line = pv.name + ":" + spaces(longest - display_width(pv.name) + 1) + pv.help;
    line = indent_continuation(wrap(line, kWidth - indent - 2), text_col);
    // One string at a time: GCC 12 warns of a false overlap (-Wrestrict) in "text" + temporary.
    out += '\n';
    out += spaces(indent);
    out += "- ";
    out += line;
  }
  return out;
}

std::string HelpWriter::section(const std::vector<ArgDef>& args) {
  // The first argument speaks for the whole section, so positionals and options must not be mixed
  // in one call; render_help passes them separately.
  const bool positional = !args.empty() && args.front().positional;
  size_t longest = 2;
  for (const ArgDef& a : args) longest = std::max(longest, display_width(arg_display(a)));
  // Options need four more columns than positionals, for "-h, " or the blanks in its place. With a
  // longest display of 20, help starts at column 24 for positionals and 28 for options.
  const size_t column = positional ? 2 + longest + 2 : 2 + 4 + longest + 2;
  bool next_line = use_long_;
  // Short help moves below its option only when the column lies beyond 40 of the 100 and some text
  // would not fit on the rest of its line. One such text moves the whole section, so that its
  // entries stay alike.
  if (!next_line && kWidth >= column && column * 10 > kWidth * 4) {
    for (const ArgDef& a : args)
      if (display_width(body(a)) > kWidth - column) next_line = true;
  }
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    const ArgDef& a = args[i];
    if (i) out += next_line && use_long_ ? "\n\n" : "\n";
    std::string head = "  ";
    if (!a.positional) head += a.short_name ? std::string("-") + a.short_name + ", " : "    ";
    head += arg_display(a);
    const std::string text = body(a);
    out += head;
    if (next_line) {
      if (!text.empty()) {
        out += '\n';
        out += spaces(kNextLineIndent);
        out += indent_continuation(wrap(text, kWidth - kNextLineIndent), kNextLineIndent);
      }
      const std::string pvs = possible_values(a, kNextLineIndent);
      // The block begins with a line break of its own, so the extra one leaves an empty line
      // between the help and the values.
      if (!pvs.empty()) out += (text.empty() ? "" : "\n") + pvs;
    } else {
      out += spaces(column - display_width(head)) +
             indent_continuation(wrap(text, kWidth - column), column);
    }
  }
  return out;
}

std::string commands_section(const CommandDef& cmd) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CommandDef& c : cmd.subcommands) rows.emplace_back(c.name, c.about);
  // The help command is not among the definition's subcommands, so its row is added here, after
  // the others.
  rows.emplace_back("help", help_command().about);
  size_t longest = 2;
  for (const auto& r : rows) longest = std::max(longest, display_width(r.first));
  const size_t column = 2 + longest + 2;
  std::string out;
  for (const auto& [name, about] : rows) {
    if (!out.empty()) out += "\n";
    out += "  " + name + spaces(column - 2 - display_width(name)) +
           indent_continuation(wrap(about, kWidth - column), column);
  }
  return out;
}

// Removes the blanks that padding and indentation leave at the ends of lines.
std::string tidy(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
    start = end + 1;
  }
  // Every line above got a line break, empty ones included; trimming first makes the screen end in
  // exactly one.
  return rtrim(out) + "\n";
}

}  // namespace

const CommandDef& help_command() {
  static const CommandDef help = [] {
    CommandDef c;
    c.name = "help";
    c.about = "Print this message or the help of the given subcommand(s)";
    ArgDef a = positional("COMMAND", ValueType::Text);
    // No minimum and no upper limit make arg_display show this argument as "[COMMAND]...".
    a.min_values = 0;
    a.max_values = SIZE_MAX;
    a.help = "Print help for the subcommand(s)";
    c.args.push_back(a);
    return c;
  }();
  return help;
}

std::string usage_line(const std::vector<const CommandDef*>& path, std::string_view bin) {
  const CommandDef& cmd = *path.back();
  std::string out(bin);
  // Starts at 1 because `bin` stands in place of the root command's name.
  for (size_t i = 1; i < path.size(); ++i) out += " " + path[i]->name;
  bool optional_options = false;
  for (const ArgDef& a : visible_options(path, false))
    if (!a.required && a.long_name != "help" && a.long_name != "version") optional_options = true;
  if (optional_options) out += " [OPTIONS]";
  // Required options are spelled out, since "[OPTIONS]" stands only for those that may be left
  // out. They come before the positionals, whatever the order in the definition.
  for (const ArgDef& a : cmd.args) {
    if (!a.positional && a.required) {
      out += ' ';
      out += arg_display(a);
    }
  }
  for (const ArgDef& a : cmd.args) {
    if (a.positional) {
      out += ' ';
      out += arg_display(a);
    }
  }
  if (!cmd.subcommands.empty()) out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string render_help(const std::vector<const CommandDef*>& path, std::string_view bin,
                        bool long_form) {
  const CommandDef& cmd = *path.back();
  // The long form falls back to the short layout when the command has nothing longer to show.
  const bool use_long = long_form && has_long_help(cmd);
  HelpWriter writer(use_long);
  std::string out;
  if (!cmd.about.empty()) out += wrap(cmd.about, kWidth) + "\n";
  out += "\nUsage: " + usage_line(path, bin) + "\n";
  std::vector<std::string> sections;
  if (!cmd.subcommands.empty()) sections.push_back("Commands:\n" + commands_section(cmd));
  std::vector<ArgDef> positionals;
  for (const ArgDef& a : cmd.args)
    if (a.positional) positionals.push_back(a);
  if (!positionals.empty()) sections.push_back("Arguments:\n" + writer.section(positionals));
  const std::vector<ArgDef> options = visible_options(path, use_long);
  if (!options.empty()) sections.push_back("Options:\n" + writer.section(options));
  for (const std::string& s : sections) out += "\n" + s + "\n";
  if (!cmd.after_help.empty()) out += "\n" + wrap(cmd.after_help, kWidth);
  return tidy(out);
}

std::string render_refusal(std::string_view message, std::string_view usage) {
  std::string out = "error: " + std::string(message) + "\n";
  if (!usage.empty()) out += "\nUsage: " + std::string(usage) + "\n";
  return out + "\nFor more information, try '--help'.\n";
}

}  // namespace ferlo::cli
