// The assess subcommand: the two ground-class sets and the patch arguments are read here,
// before any file is opened; suggest, prepare and score are the operations' own.
#include "assess/assess.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "classes/classes.hpp"
#include "main/argparse.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {
namespace {

// Reads one option's class list. A parse error is passed on as it is; a text that parses but
// yields no classes is refused here, and only that message uses the option's name, given without
// its dashes.
Result<std::vector<uint8_t>> ground_set(std::string_view option, const std::string& text) {
  FERLO_ASSIGN(const std::optional<std::vector<uint8_t>> classes, parse_class_list(text));
  // parse_class_list can succeed without giving a list. The classify handler then keeps its
  // parameter's default, but a ground set has no default to fall back on.
  if (!classes || classes->empty()) {
    return make_error(format("--{} needs at least one class", option));
  }
  return *classes;
}

// The first set comes from --a-ground and the second from --b-ground. Reading stops at the first
// failure, so when both are bad only --a-ground is reported.
Result<GroundClassSets> ground_sets(const std::string& a_ground, const std::string& b_ground) {
  GroundClassSets sets;
  FERLO_ASSIGN(sets.first, ground_set("a-ground", a_ground));
  FERLO_ASSIGN(sets.second, ground_set("b-ground", b_ground));
  return sets;
}

// Empty fields are kept: "P1:500:" gives "P1", "500" and "". A text without a colon gives one
// field, so the result is not empty even for an empty value.
std::vector<std::string> split_fields(const std::string& value) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t colon; (colon = value.find(':', at)) != std::string::npos; at = colon + 1) {
    fields.push_back(value.substr(at, colon - at));
  }
  fields.push_back(value.substr(at));
  return fields;
}

// The message repeats the whole --patch value, so the user can tell which of several is meant, and
// shows the field untrimmed, as it was typed.
Result<double> patch_number(const std::string& value, const std::string& field) {
  auto read = read_f64(std::string(trim_unicode_white(field)));
  if (auto* v = std::get_if<double>(&read)) return *v;
  return make_error(format("--patch {}: {} is not a number", value, field));
}

// NAME:E:N or NAME:E:N:SIZE; the name as written, the numbers trimmed.
Result<PatchSpec> patch_of(const std::string& value, double default_size) {
  // A name cannot contain a colon: "a:b:1:2" splits into four fields and is refused because "b" is
  // read as the easting.
  const std::vector<std::string> f = split_fields(value);
  if (f.size() < 3 || f.size() > 4) {
    return make_error(format("--patch {}: write NAME:E:N or NAME:E:N:SIZE", value));
  }
  PatchSpec p;
  p.name = f[0];
  FERLO_ASSIGN(p.easting, patch_number(value, f[1]));
  FERLO_ASSIGN(p.northing, patch_number(value, f[2]));
  // With a default of 20, "K1:500:900" keeps 20 and "K1:500:900:35" replaces it with 35. A
  // trailing colon makes an empty fourth field, which goes to the number reader rather than
  // selecting the default.
  p.size = default_size;
  if (f.size() == 4) {
    FERLO_ASSIGN(p.size, patch_number(value, f[3]));
  }
  return p;
}

Result<std::string> run_suggest(const Suggest& a) {
  FERLO_ASSIGN(const GroundClassSets sets, ground_sets(a.a_ground, a.b_ground));
  return assess_suggest(a.a, a.b, sets, a.tile, a.count);
}

}  // namespace

Result<std::vector<PatchSpec>> assess_patches_of(const Prepare& args) {
  std::vector<PatchSpec> patches;
  for (const std::string& value : args.patches) {
    FERLO_ASSIGN(PatchSpec p, patch_of(value, args.size));
    patches.push_back(std::move(p));
  }
  return patches;
}

Result<GroundClassSets> assess_ground_sets(const std::string& a_ground,
                                           const std::string& b_ground) {
  return ground_sets(a_ground, b_ground);
}

namespace {

// Ground sets are read before patches, so a bad class list is the error reported when both are
// wrong.
Result<std::string> run_prepare(const Prepare& a) {
  FERLO_ASSIGN(const GroundClassSets sets, ground_sets(a.a_ground, a.b_ground));
  FERLO_ASSIGN(const std::vector<PatchSpec> patches, assess_patches_of(a));
  return assess_prepare(a.a, a.b, sets, patches, a.out);
}

}  // namespace

Status handle_assess(const Assess& args, Console& console) {
  // A placeholder, since a Result must hold something. The variant holds one alternative, so at
  // most one line below replaces it; a new alternative needs its own line here, or the command
  // ends in an error with no text.
  Result<std::string> report = make_error("");
  if (auto* s = std::get_if<Suggest>(&args.subcommand)) report = run_suggest(*s);
  if (auto* p = std::get_if<Prepare>(&args.subcommand)) report = run_prepare(*p);
  if (auto* s = std::get_if<Score>(&args.subcommand)) report = assess_score(s->files);
  if (!report) return make_error(report.error());
  console.out(*report);
  return ok_status();
}

}  // namespace ferlo::cli
