// Reading a command line against a command definition.
#include "main/argparse.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"

namespace ferlo::cli {

// Searches this command's own arguments in definition order, not those of its subcommands. The
// pointer aims into `args`, so that vector must not change while the pointer is held. Null for an
// unknown id.
const ArgDef* CommandDef::find_arg(std::string_view id) const {
  for (const ArgDef& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

// Matches the exact name among direct children only. The parser keeps the returned pointer in
// `path_`, so the definition tree must stay put during a parse.
const CommandDef* CommandDef::find_subcommand(std::string_view n) const {
  for (const CommandDef& c : subcommands)
    if (c.name == n) return &c;
  return nullptr;
}

// Cuts at the last separator of either kind, so "C:\bin\ferlo.exe" gives "ferlo.exe", extension
// included. A text without a separator comes back whole.
std::string program_name(std::string_view argv0) {
  const size_t slash = argv0.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

namespace {

// Looks at two characters only: "-12abc" passes, "-.5" and a lone "-" do not.
bool starts_with_minus_digit(std::string_view s) {
  return s.size() > 1 && s[0] == '-' && s[1] >= '0' && s[1] <= '9';
}

// The text of a value as a message shows it: invalid UTF-8 becomes U+FFFD.
std::string shown_text(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // The top bits of a lead byte give the sequence length: 0xC3 >> 5 is 0x6, so two bytes. A
    // stray continuation byte such as 0x80 fits no pattern and gets 0.
    size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The lead byte only promises a length; the slice must also validate. The loop's own ++i
    // covers the last byte, hence n - 1 below.
    if (n && i + n <= s.size() && is_valid_utf8(s.substr(i, n))) {
      out.append(s.substr(i, n));
      i += n - 1;
    } else {
      // One bad byte costs one replacement character and scanning resumes at the next byte, so
      // 0xE2 followed by "(" keeps the "(".
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

// Holds the state of one pass over the command line. `path_`, `levels_` and `pos_index_` are
// parallel stacks, one entry per command entered, and must grow together. An option that still
// accepts values is remembered in the pending fields between tokens. An instance serves one run(),
// which moves the matches out.
class Parser {
 public:
  Parser(const CommandDef& root, const std::vector<std::string>& argv)
      : argv_(argv), bin_(argv.empty() ? root.name : program_name(argv[0])) {
    path_.push_back(&root);
    // The stack points at a member of this object, so a copied or moved Parser would be left with
    // a pointer into the old one.
    levels_.push_back(&root_matches_);
    pos_index_.push_back(0);
  }

  ParseResult run();

 private:
  using Step = std::optional<Refusal>;

  const CommandDef& current() const { return *path_.back(); }
  Matches& current_matches() { return *levels_.back(); }
  std::string usage() const { return usage_line(path_, bin_); }
  // Errors carry 2, while requested help and version texts are returned as a Refusal with 0.
  // Messages about a single bad or absent value leave the usage line out.
  Refusal refuse(std::string_view message, bool with_usage = true) const {
    return Refusal{2, render_refusal(message, with_usage ? usage() : "")};
  }

  // For every Step, nullopt means carry on and a Refusal ends the parse at once, which is also how
  // help and version stop it.
  Step token(size_t i);
  Step long_option(std::string_view tok);
  Step short_option(std::string_view tok);
  Step word(size_t i);
  Step help_subcommand(size_t i);
  Step start_use(const ArgDef& arg, Matches& target, std::string_view shown);
  Step add_value(const ArgDef& arg, Matches& target, const std::string& text);
  Step finish_pending();
  Step unknown_argument(std::string_view shown, std::string_view tip);
  Step validate(size_t level);
  void fill_defaults(size_t level);

  // Finds a named option by long name (or short letter) on the current command, then among
  // the global options of the commands above it; `owner` receives the level that stores it.
  const ArgDef* find_named(std::string_view long_name, char short_name, size_t* owner) const;
  std::vector<std::string> long_names() const;

  // Held by reference, so the caller's vector must outlive the parser.
  const std::vector<std::string>& argv_;
  std::string bin_;
  std::vector<const CommandDef*> path_;
  Matches root_matches_;
  std::vector<Matches*> levels_;
  // For each level, the index of the positional that the next plain word fills.
  std::vector<size_t> pos_index_;
  const ArgDef* pending_ = nullptr;
  // The matches that receive the pending option's values; for a global option this can be a level
  // above the current command.
  Matches* pending_target_ = nullptr;
  // Counts values of the current use only, whereas ArgMatch::values grows across repeated uses.
  size_t pending_count_ = 0;
  bool trailing_ = false;
  // One counter for all levels, stamped on an argument at its first use.
  size_t order_ = 0;
};

const ArgDef* Parser::find_named(std::string_view long_name, char short_name, size_t* owner) const {
  // Runs from the innermost command outwards, so a nearer option hides a global one of the same
  // name. The test comes before the decrement, which keeps the unsigned level from wrapping.
  for (size_t level = path_.size(); level-- > 0;) {
    for (const ArgDef& a : path_[level]->args) {
      if (a.positional || (level + 1 != path_.size() && !a.global)) continue;
      // An empty long name or a zero letter means "not searched by this"; without these guards it
      // would match options that lack that form.
      if ((!long_name.empty() && a.long_name == long_name) ||
          (short_name && a.short_name == short_name)) {
        *owner = level;
        return &a;
      }
    }
  }
  return nullptr;
}

// Candidates for the "similar argument" tip, under the same visibility rule as find_named. "help"
// and "version" are added by hand because long_option answers them without a definition.
std::vector<std::string> Parser::long_names() const {
  std::vector<std::string> names;
  for (size_t level = 0; level < path_.size(); ++level)
    for (const ArgDef& a : path_[level]->args)
      if (!a.positional && (a.global || level + 1 == path_.size())) names.push_back(a.long_name);
  names.push_back("help");
  if (!current().version.empty()) names.push_back("version");
  return names;
}

ParseResult Parser::run() {
  const CommandDef& root = *path_.front();
  // With nothing after the program name, the short help counts as a refusal with 2, unlike help
  // that was asked for.
  if (argv_.size() <= 1 && root.help_when_no_args) {
    return Refusal{2, render_help(path_, bin_, false)};
  }
  for (size_t i = 1; i < argv_.size(); ++i) {
    if (Step s = token(i)) return std::move(*s);
  }
  // An option at the very end may still be short of values, and no later token will come to close
  // it.
  if (Step s = finish_pending()) return std::move(*s);
  // Deepest command first, so a mistake in the subcommand is reported before one in its parents.
  for (size_t level = path_.size(); level-- > 0;) {
    if (Step s = validate(level)) return std::move(*s);
  }
  for (size_t level = 0; level < path_.size(); ++level) fill_defaults(level);
  return std::move(root_matches_);
}

Parser::Step Parser::token(size_t i) {
  const std::string& tok = argv_[i];
  // A lone "-" is an ordinary word, and after "--" nothing counts as an option.
  const bool dashed = !trailing_ && tok.size() > 1 && tok[0] == '-';
  // A waiting option has first claim on the token, so a word that names a subcommand is still
  // taken as its value.
  if (pending_) {
    // `allow_negative` is needed in both cases; `allow_negative_words` merely widens it to texts
    // such as "-12abc".
    const bool negative_value = pending_->allow_negative &&
                                (looks_like_negative_number(tok) ||
                                 (pending_->allow_negative_words && starts_with_minus_digit(tok)));
    if (!dashed || negative_value) return add_value(*pending_, *pending_target_, tok);
    // A negative number after an option that reads none is taken for an option; say how to
    // give it as that option's value instead.
    if (pending_count_ == 0 && looks_like_negative_number(tok)) {
      const std::string name = pending_->long_name;
      pending_ = nullptr;
      return unknown_argument(
          tok, ferlo::format("to pass '{}' as a value, use '--{}={}'", tok, name, tok));
    }
    // An option token ends the value list of the one before, so too few values are reported before
    // the new token is examined.
    if (Step s = finish_pending()) return s;
  }
  // Only the first "--" is dropped. A second one reaches word() as plain text, because `trailing_`
  // is then set.
  if (!trailing_ && tok == "--") {
    trailing_ = true;
    return std::nullopt;
  }
  if (dashed && tok[1] == '-') return long_option(tok);
  if (dashed) return short_option(tok);
  return word(i);
}

Parser::Step Parser::long_option(std::string_view tok) {
  const size_t eq = tok.find('=');
  // For "--name=5" the "=" is at 6, so the name is the 4 characters from 2. Without "=" the rest
  // of the token is the name.
  const std::string_view name = tok.substr(2, eq == std::string_view::npos ? tok.npos : eq - 2);
  // Answered on the spot, before validation, so help works even when required arguments are
  // absent.
  if (name == "help") return Refusal{0, render_help(path_, bin_, true)};
  if (name == "version" && !current().version.empty()) {
    return Refusal{0, ferlo::format("{} {}\n", path_.front()->name, current().version)};
  }
  size_t owner = 0;
  const ArgDef* arg = find_named(name, 0, &owner);
  if (!arg) {
    std::string tip;
    auto similar = similar_words(name, long_names());
    if (!similar.empty()) {
      tip = ferlo::format("a similar argument exists: '--{}'", similar.back());
    }
    return unknown_argument(eq == tok.npos ? tok : tok.substr(0, eq), tip);
  }
  Matches& target = *levels_[owner];
  // Must precede add_value: it makes the option pending, which is what lets add_value count the
  // value against `max_values`.
  if (Step s = start_use(*arg, target, tok.substr(0, eq))) return s;
  if (eq != std::string_view::npos) {
    if (arg->is_flag()) {
      return refuse(ferlo::format("unexpected value '{}' for '--{}' found; no more were expected",
                                  shown_text(tok.substr(eq + 1)), arg->long_name));
    }
    // The text after "=" skips the dash test in token(), so "--name=-5" reaches read_value even
    // for an option that takes no separate negative token. "--name=" passes an empty text.
    return add_value(*arg, target, std::string(tok.substr(eq + 1)));
  }
  return std::nullopt;
}

Parser::Step Parser::short_option(std::string_view tok) {
  // token() sends only texts of two or more characters here, so this index exists.
  const char c = tok[1];
  if (c == 'h') return Refusal{0, render_help(path_, bin_, false)};
  if (c == 'V' && !current().version.empty()) {
    return Refusal{0, ferlo::format("{} {}\n", path_.front()->name, current().version)};
  }
  size_t owner = 0;
  const ArgDef* arg = find_named({}, c, &owner);
  if (!arg) {
    // No option has this digit as its letter, so the text was probably meant as a number; after
    // "--" it would be read as a word.
    if (looks_like_negative_number(tok)) {
      return unknown_argument(tok, ferlo::format("to pass '{}' as a value, use '-- {}'", tok, tok));
    }
    return unknown_argument(tok.substr(0, 2), "");
  }
  Matches& target = *levels_[owner];
  if (Step s = start_use(*arg, target, tok.substr(0, 2))) return s;
  if (tok.size() > 2) {
    std::string_view rest = tok.substr(2);
    // "-x5" and "-x=5" both give "5". Only one "=" is removed, so "-x==5" gives "=5".
    if (rest[0] == '=') rest.remove_prefix(1);
    // Flags do not bundle: "-ab" with a flag "a" is refused, naming "b".
    if (arg->is_flag()) return unknown_argument(tok.substr(2, 1), "");
    return add_value(*arg, target, std::string(rest));
  }
  return std::nullopt;
}

Parser::Step Parser::unknown_argument(std::string_view shown, std::string_view tip) {
  std::string message = ferlo::format("unexpected argument '{}' found", shown_text(shown));
  if (!tip.empty()) message += ferlo::format("\n\n  tip: {}", tip);
  return refuse(message);
}

// Opens one use of a named option. A flag is complete here, while an option with values becomes
// pending until add_value fills it or finish_pending closes it.
Parser::Step Parser::start_use(const ArgDef& arg, Matches& target, std::string_view shown) {
  ArgMatch& m = target.args[arg.id];
  if (m.uses > 0 && !arg.repeatable) {
    return refuse(ferlo::format("the argument '{}' cannot be used multiple times",
                                arg.is_flag() ? std::string(shown) : arg_display(arg)));
  }
  // Repeats keep the position of the first use, which given_args later sorts by.
  if (m.uses == 0) m.order = order_++;
  ++m.uses;
  if (arg.is_flag()) {
    m.values.push_back(Value{ValueType::Flag, {}, 0, 1});
    return std::nullopt;
  }
  pending_ = &arg;
  pending_target_ = &target;
  pending_count_ = 0;
  return std::nullopt;
}

Parser::Step Parser::add_value(const ArgDef& arg, Matches& target, const std::string& text) {
  auto read = read_value(arg, text);
  if (auto* e = std::get_if<ValueError>(&read)) {
    std::string message;
    // An enum error without a reason of its own lists the accepted names; any other error shows
    // the reason from read_value.
    if (arg.type == ValueType::Enum && e->reason.empty()) {
      std::vector<std::string> names;
      for (const PossibleValue& pv : arg.possible) names.push_back(pv.name);
      message = ferlo::format("invalid value '{}' for '{}'\n  [possible values: {}]",
                              shown_text(text), arg_display(arg), joined(names, ", "));
      auto similar = similar_words(text, names);
      if (!similar.empty()) {
        message += ferlo::format("\n\n  tip: a similar value exists: '{}'", similar.back());
      }
    } else {
      message = ferlo::format("invalid value '{}' for '{}': {}", shown_text(text), arg_display(arg),
                              e->reason);
    }
    return refuse(message, false);
  }
  ArgMatch& m = target.args[arg.id];
  // Positionals never pass through start_use, so their first value records the use and its order.
  // Further values leave both alone.
  if (arg.positional && m.uses == 0) m.order = order_++, m.uses = 1;
  m.values.push_back(std::move(std::get<Value>(read)));
  // The address comparison keeps positionals out of the count. With `max_values` 2, the second
  // value clears the pending option and the next token is read afresh.
  if (&arg == pending_ && ++pending_count_ >= arg.max_values) pending_ = nullptr;
  return std::nullopt;
}

Parser::Step Parser::finish_pending() {
  if (!pending_) return std::nullopt;
  const ArgDef& arg = *pending_;
  const size_t got = pending_count_;
  pending_ = nullptr;
  // A `min_values` of 0 lets an option stand without a value: its use is recorded and its values
  // stay empty.
  if (got >= arg.min_values) return std::nullopt;
  if (got == 0) {
    std::string message =
        ferlo::format("a value is required for '{}' but none was supplied", arg_display(arg));
    if (arg.type == ValueType::Enum) {
      std::vector<std::string> names;
      for (const PossibleValue& pv : arg.possible) names.push_back(pv.name);
      message += ferlo::format("\n  [possible values: {}]", joined(names, ", "));
    }
    return refuse(message, false);
  }
  return refuse(ferlo::format("{} values required for '{}' but {} {} provided", arg.min_values,
                              arg_display(arg), got, got == 1 ? "was" : "were"));
}

Parser::Step Parser::word(size_t i) {
  const std::string& tok = argv_[i];
  const CommandDef& cmd = current();
  Matches& m = current_matches();
  // In a command with subcommands, a plain word must name one; its own positionals can only be
  // given after "--".
  if (!trailing_ && !cmd.subcommands.empty() && m.subcommand.empty()) {
    if (tok == "help") return help_subcommand(i);
    const CommandDef* sub = cmd.find_subcommand(tok);
    if (!sub) {
      std::vector<std::string> names;
      for (const CommandDef& c : cmd.subcommands) names.push_back(c.name);
      names.push_back("help");
      std::string message = ferlo::format("unrecognized subcommand '{}'", shown_text(tok));
      auto similar = similar_words(tok, names);
      if (!similar.empty()) {
        message += ferlo::format("\n\n  tip: a similar subcommand exists: '{}'", similar.back());
      }
      return refuse(message);
    }
    m.subcommand = sub->name;
    // Allocated on the heap, so the pointer pushed on `levels_` stays valid when the root matches
    // are moved out at the end.
    m.sub = std::make_unique<Matches>();
    path_.push_back(sub);
    levels_.push_back(m.sub.get());
    pos_index_.push_back(0);
    return std::nullopt;
  }
  size_t& index = pos_index_.back();
  std::vector<const ArgDef*> positionals;
  for (const ArgDef& a : cmd.args)
    if (a.positional) positionals.push_back(&a);
  if (index >= positionals.size()) {
    return refuse(ferlo::format("unexpected argument '{}' found", shown_text(tok)));
  }
  const ArgDef& arg = *positionals[index];
  if (Step s = add_value(arg, m, tok)) return s;
  // A positional that takes up to 3 values absorbs three words before the next one starts. Its
  // minimum is checked later, in count_message.
  if (m.args[arg.id].values.size() >= arg.max_values) ++index;
  return std::nullopt;
}

// "help" followed by subcommand names shows the long help of the last one named.
Parser::Step Parser::help_subcommand(size_t i) {
  // A copy, so `path_` is untouched. It starts at the current command, which is what a bare "help"
  // then shows.
  std::vector<const CommandDef*> shown = path_;
  // Takes all remaining tokens as subcommand names, so even one starting with "-" is refused as
  // unrecognized.
  for (size_t k = i + 1; k < argv_.size(); ++k) {
    const CommandDef* sub = shown.back()->find_subcommand(argv_[k]);
    // Reached only if the command defines no "help" of its own. Words after this second "help" are
    // ignored.
    if (!sub && argv_[k] == "help" && !shown.back()->subcommands.empty()) {
      shown.push_back(&help_command());
      return Refusal{0, render_help(shown, bin_, true)};
    }
    if (!sub) {
      std::string message = ferlo::format("unrecognized subcommand '{}'", shown_text(argv_[k]));
      return Refusal{2, render_refusal(message, usage_line(shown, bin_))};
    }
    shown.push_back(sub);
  }
  return Refusal{0, render_help(shown, bin_, true)};
}

// The arguments given on one command, in command-line order.
std::vector<const ArgDef*> given_args(const CommandDef& cmd, const Matches& m) {
  std::vector<const ArgDef*> given;
  for (const ArgDef& a : cmd.args)
    if (auto it = m.args.find(a.id); it != m.args.end() && it->second.uses > 0) given.push_back(&a);
  // Order numbers are handed out once each, so there are no ties, and at() finds every entry
  // because the filter above required it.
  std::sort(given.begin(), given.end(), [&](const ArgDef* a, const ArgDef* b) {
    return m.args.at(a->id).order < m.args.at(b->id).order;
  });
  return given;
}

bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A conflict declared on either side is enough, as is sharing a group that does not allow multiple
// members.
bool in_conflict(const CommandDef& cmd, const ArgDef& a, const ArgDef& b) {
  if (listed(a.conflicts, b.id) || listed(b.conflicts, a.id)) return true;
  for (const GroupDef& g : cmd.groups)
    if (!g.multiple && listed(g.members, a.id) && listed(g.members, b.id)) return true;
  return false;
}

std::optional<std::string> conflict_message(const CommandDef& cmd,
                                            const std::vector<const ArgDef*>& given) {
  // Pairs are tried in command-line order, so the message names the earlier argument first and
  // only the first clash is reported.
  for (size_t i = 0; i < given.size(); ++i)
    for (size_t j = i + 1; j < given.size(); ++j)
      if (in_conflict(cmd, *given[i], *given[j])) {
        return ferlo::format("the argument '{}' cannot be used with '{}'", arg_display(*given[i]),
                             arg_display(*given[j]));
      }
  return std::nullopt;
}

// Required arguments that are absent, and arguments that a given one needs: named options
// first, then positionals, as the usage line lists them.
std::optional<std::string> missing_message(const CommandDef& cmd,
                                           const std::vector<const ArgDef*>& given) {
  auto is_given = [&](const std::string& id) {
    return std::any_of(given.begin(), given.end(), [&](const ArgDef* a) { return a->id == id; });
  };
  std::vector<std::string> missing;
  auto note = [&](const ArgDef& a) {
    // An argument that is both required and needed by another is listed once.
    if (!listed(missing, arg_display(a))) missing.push_back(arg_display(a));
  };
  for (int pass = 0; pass < 2; ++pass)
    for (const ArgDef& a : cmd.args)
      if (a.positional == (pass == 1) && a.required && !is_given(a.id)) note(a);
  // Follows needs one step only: what an absent argument would itself need is not listed. Ids not
  // defined on this command are skipped.
  for (const ArgDef* a : given)
    for (const std::string& id : a->required_args)
      if (const ArgDef* r = cmd.find_arg(id); r && !is_given(id)) note(*r);
  if (missing.empty()) return std::nullopt;
  std::string message = "the following required arguments were not provided:";
  for (const std::string& s : missing) message += "\n  " + s;
  return message;
}

std::optional<std::string> count_message(const Matches& m,
                                         const std::vector<const ArgDef*>& given) {
  for (const ArgDef* a : given) {
    const size_t got = m.args.at(a->id).values.size();
    // Named options were already checked per use in finish_pending; positionals have no such
    // closing point, so their totals are checked here.
    if (a->positional && got < a->min_values) {
      return ferlo::format("{} values required by '{}'; only {} {} provided", a->min_values,
                           arg_display(*a), got, got == 1 ? "was" : "were");
    }
  }
  return std::nullopt;
}

Parser::Step Parser::validate(size_t level) {
  const CommandDef& cmd = *path_[level];
  const Matches& m = *levels_[level];
  // Cut to this level so that the usage line belongs to the command at fault; refuse() would show
  // the deepest one.
  const std::vector<const CommandDef*> path(path_.begin(), path_.begin() + level + 1);
  const std::vector<const ArgDef*> given = given_args(cmd, m);
  // The first problem found wins, so a conflict hides missing arguments, and those hide counts and
  // an absent subcommand.
  std::optional<std::string> message = conflict_message(cmd, given);
  if (!message) message = missing_message(cmd, given);
  if (!message) message = count_message(m, given);
  if (!message && cmd.subcommand_required && m.subcommand.empty()) {
    std::vector<std::string> names;
    for (const CommandDef& c : cmd.subcommands) names.push_back(c.name);
    names.push_back("help");
    std::string shown_name = bin_;
    // Starts at 1 because `bin_` already stands for the root command.
    for (size_t k = 1; k < path.size(); ++k) shown_name += " " + path[k]->name;
    message =
        ferlo::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                      shown_name, joined(names, ", "));
  }
  if (!message) return std::nullopt;
  return Refusal{2, render_refusal(*message, usage_line(path, bin_))};
}

void Parser::fill_defaults(size_t level) {
  Matches& m = *levels_[level];
  for (const ArgDef& a : path_[level]->args) {
    // The count() test comes first because operator[] would create an entry for an absent
    // argument.
    if (m.args.count(a.id) && m.args[a.id].uses > 0) continue;
    // An absent flag still gets an entry, with 0 where a given one has 1. Options without a
    // default get none here.
    if (a.is_flag()) {
      ArgMatch& f = m.args[a.id];
      f.from_default = true;
      f.values = {Value{ValueType::Flag, {}, 0, 0}};
      continue;
    }
    if (!a.default_text) continue;
    auto read = read_value(a, *a.default_text);
    // A default that does not parse is a mistake in the command definition, not in the user's
    // input, so the program stops. It shows up only when the argument is omitted.
    if (!std::holds_alternative<Value>(read)) {
      std::fprintf(stderr, "the default '%s' of '%s' does not read as its own value\n",
                   a.default_text->c_str(), a.id.c_str());
      std::abort();
    }
    ArgMatch& d = m.args[a.id];
    // `uses` is not raised, so a default stays distinguishable from a value the user typed.
    d.from_default = true;
    d.values = {std::get<Value>(read)};
  }
}

}  // namespace

ParseResult parse_args(const CommandDef& root, const std::vector<std::string>& argv) {
  return Parser(root, argv).run();
}

}  // namespace ferlo::cli
