// From the parser's matches to the typed subcommand records.
#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"
#include "main/records.hpp"

namespace ferlo::cli {

namespace {

// Takes typed values out of one command's matches. A value whose tag is not the type the
// record asks for, or an id the definition lacks, means the definition and the records
// disagree: a broken invariant, never an input error.
class Taker {
 public:
  // Holds references only, so the definition and the matches must outlive the Taker. The matches
  // are emptied as the ids are read.
  Taker(const CommandDef& cmd, Matches& m) : cmd_(cmd), m_(m) {}

  // Once this is set, take returns nothing for later requests, so the rest of a record is filled
  // with empty values and build has to look here before it uses the record.
  std::optional<std::string> error;  // the first missing required argument

  // An entry without values counts as absent, the same as no entry. When several values are
  // stored, the first is returned and the others are dropped with the entry.
  std::optional<std::string> opt_text(std::string_view id, ValueType t) {
    auto v = take(id, t);
    return v.empty() ? std::nullopt : std::optional(v.front().text);
  }
  std::string text(std::string_view id, ValueType t) { return required(opt_text(id, t), id); }
  // Unlike text, this never sets error: an id that was not given yields an empty list. A list that
  // must hold something relies on the definition marking it required, as score does for files.
  std::vector<std::string> texts(std::string_view id, ValueType t) {
    std::vector<std::string> out;
    for (Value& v : take(id, t)) out.push_back(std::move(v.text));
    return out;
  }
  std::optional<double> opt_f64(std::string_view id) {
    auto v = take(id, ValueType::F64);
    return v.empty() ? std::nullopt : std::optional(v.front().f64);
  }
  double f64(std::string_view id) { return required(opt_f64(id), id); }
  std::vector<double> f64s(std::string_view id) {
    std::vector<double> out;
    for (const Value& v : take(id, ValueType::F64)) out.push_back(v.f64);
    return out;
  }
  std::optional<std::vector<double>> opt_f64s(std::string_view id) {
    // Looks for the entry before f64s consumes it, which keeps "not given" (no value) apart from
    // "given" (a list). f64s alone returns an empty list when nothing was given.
    if (!m_.args.count(std::string(id))) return std::nullopt;
    return f64s(id);
  }
  // Flags, enumeration positions and the unsigned types share the uint field of Value, so the tag
  // passed in is all that tells a set flag from a number 1.
  std::optional<uint64_t> opt_uint(std::string_view id, ValueType t) {
    auto v = take(id, t);
    return v.empty() ? std::nullopt : std::optional(v.front().uint);
  }
  uint64_t uint(std::string_view id, ValueType t) { return required(opt_uint(id, t), id); }
  // Goes through required, so a flag needs a stored value even when it is off. A flag without an
  // entry is reported as a missing argument, not read as false.
  bool flag(std::string_view id) { return uint(id, ValueType::Flag) != 0; }
  template <class E>
  std::optional<E> opt_enum(std::string_view id) {
    auto v = opt_uint(id, ValueType::Enum);
    // The stored number is the position of the word in the option's list of possible values, so E
    // must number its members from 0 in that same order. The second word of scene_values() is
    // stored as 1 and becomes the Scene whose value is 1; reordering one side alone changes the
    // meaning without any error.
    return v ? std::optional(static_cast<E>(*v)) : std::nullopt;
  }
  template <class E>
  E enumerated(std::string_view id) {
    return required(opt_enum<E>(id), id);
  }

 private:
  // A string_view need not end in a null byte, so the lengths are passed along with %.*s. Aborting
  // instead of setting error keeps a programming mistake from looking like a bad command line.
  [[noreturn]] static void mismatch(std::string_view id, std::string_view reason) {
    std::fprintf(stderr, "Mismatch between definition and access of `%.*s`: %.*s\n",
                 static_cast<int>(id.size()), id.data(), static_cast<int>(reason.size()),
                 reason.data());
    std::abort();
  }

  // Moves the values out and erases the entry, so an id can be read once: a second read finds
  // nothing, which the opt_ methods take for "not given" and required turns into an error.
  std::vector<Value> take(std::string_view id, ValueType t) {
    if (error) return {};
    if (!cmd_.find_arg(id)) mismatch(id, "the id is not defined");
    auto it = m_.args.find(std::string(id));
    if (it == m_.args.end()) return {};
    std::vector<Value> values = std::move(it->second.values);
    m_.args.erase(it);
    for (const Value& v : values)
      if (v.type != t) mismatch(id, "the stored value has another type");
    return values;
  }

  template <class T>
  T required(std::optional<T> v, std::string_view id) {
    if (v) return std::move(*v);
    if (!error) error = "the following required argument was not provided: " + std::string(id);
    // A placeholder that lets the fill function run to its end; build discards the record it lands
    // in. T must therefore be default constructible.
    return T{};
  }

  const CommandDef& cmd_;
  Matches& m_;
};

constexpr ValueType kPath = ValueType::Path;
constexpr ValueType kText = ValueType::Text;

Height height(Taker& t) {
  Height r;
  r.src = t.opt_text("src", kPath);
  r.dst = t.opt_text("dst", kPath);
  r.geoid = t.opt_text("geoid", kPath);
  r.crs = t.opt_text("crs", kText);
  // Here direction, geoid_sign and the flag must have a value, typed or from a default. The opt_
  // reads pass an absence on, and the user of the record decides what it means.
  r.direction = t.enumerated<HeightDirection>("direction");
  r.probe = t.opt_f64s("probe");
  r.geoid_sign = t.f64("geoid_sign");
  r.keep_off_grid = t.flag("keep_off_grid");
  r.vertical = t.opt_enum<VerticalDatum>("vertical");
  r.level_shift = t.opt_f64("level_shift");
  return r;
}

Reproject reproject(Taker& t) {
  Reproject r;
  r.src = t.text("src", kPath);
  r.dst = t.text("dst", kPath);
  r.from = t.text("from", kText);
  r.to = t.text("to", kText);
  r.vertical = t.opt_enum<VerticalDatum>("vertical");
  return r;
}

Thin thin(Taker& t) {
  Thin r;
  r.src = t.text("src", kPath);
  r.dst = t.text("dst", kPath);
  r.distance = t.opt_f64("distance");
  r.dz = t.opt_f64("dz");
  r.grid = t.opt_f64("grid");
  r.grid3d = t.opt_f64("grid3d");
  r.every = t.opt_uint("every", ValueType::U64);
  r.density = t.opt_f64("density");
  r.keep = t.enumerated<Keep>("keep");
  r.from_class = t.opt_text("from_class", kText);
  r.keep_others = t.flag("keep_others");
  r.csv_no_header = t.flag("csv_no_header");
  // Narrows 64 bits to 8. take has checked the tag U8, not the number, so the range 0 to 255 rests
  // on the reader that stored the value.
  if (auto c = t.opt_uint("to_class", ValueType::U8)) r.to_class = static_cast<uint8_t>(*c);
  r.max_index_gb = t.f64("max_index_gb");
  r.withhold = t.flag("withhold");
  return r;
}

// Settings that belong to a switch, such as noise_margin or veg_low_high, are read as required
// even when the switch is off, so the definition has to give each of them a default.
void classify_cloth(Taker& t, Classify& r) {
  r.scene = t.enumerated<Scene>("scene");
  r.cloth = t.f64("cloth");
  r.threshold = t.f64("threshold");
  r.iterations = static_cast<uint32_t>(t.uint("iterations", ValueType::U32));
  r.despike = t.f64("despike");
  r.no_despike = t.flag("no_despike");
  r.ground_class = t.text("ground_class", kText);
  r.other_class = t.opt_text("other_class", kText);
  r.pull = t.f64("pull");
  r.reset = t.flag("reset");
  r.mark_noise = t.opt_text("mark_noise", kText);
  r.noise_margin = t.f64("noise_margin");
  r.vegetation = t.flag("vegetation");
  r.veg_low_high = t.f64("veg_low_high");
  r.veg_medium_high = t.f64("veg_medium_high");
  r.veg_low_class = t.text("veg_low_class", kText);
  r.veg_medium_class = t.text("veg_medium_class", kText);
  r.veg_high_class = t.text("veg_high_class", kText);
}

void classify_parts(Taker& t, Classify& r) {
  r.buildings = t.flag("buildings");
  r.building_class = t.text("building_class", kText);
  r.building_cell = t.f64("building_cell");
  r.building_flatness = t.f64("building_flatness");
  r.building_min_area = t.f64("building_min_area");
  r.building_min_height = t.f64("building_min_height");
  r.building_max_ram_gb = t.f64("building_max_ram_gb");
  r.tin = t.flag("tin");
  r.tin_structure = t.f64("tin_structure");
  r.tin_angle = t.f64("tin_angle");
  r.tin_distance = t.f64("tin_distance");
  r.overhang = t.opt_f64("overhang");
  r.overhang_cell = t.f64("overhang_cell");
  r.ignore_classes = t.text("ignore_classes", kText);
  r.only_unclassified = t.flag("only_unclassified");
  r.max_ram_gb = t.f64("max_ram_gb");
  r.slope_processing = t.flag("slope_processing");
  r.accept_unsettled = t.flag("accept_unsettled");
  r.allow_indexed_input = t.flag("allow_indexed_input");
}

Classify classify(Taker& t) {
  Classify r;
  r.src = t.text("src", kPath);
  r.dst = t.text("dst", kPath);
  classify_cloth(t, r);
  classify_parts(t, r);
  return r;
}

Index index(Taker& t) {
  Index r;
  r.src = t.text("src", kPath);
  r.dst = t.text("dst", kPath);
  r.span = static_cast<uint32_t>(t.uint("span", ValueType::U32));
  r.max_memory_gb = t.f64("max_memory_gb");
  return r;
}

ApplyEdits apply_edits(Taker& t) {
  ApplyEdits r;
  r.src = t.text("src", kPath);
  r.dst = t.text("dst", kPath);
  r.edits = t.opt_text("edits", kPath);
  return r;
}

Suggest suggest(Taker& t) {
  Suggest r;
  r.a = t.text("a", kPath);
  r.b = t.text("b", kPath);
  r.a_ground = t.text("a_ground", kText);
  r.b_ground = t.text("b_ground", kText);
  r.tile = t.f64("tile");
  r.count = t.uint("count", ValueType::U64);
  return r;
}

Prepare prepare(Taker& t) {
  Prepare r;
  r.a = t.text("a", kPath);
  r.b = t.text("b", kPath);
  r.out = t.text("out", kPath);
  // The id is patches although the option is typed --patch. The texts are passed on whole; their
  // NAME:E:N parts are not split here.
  r.patches = t.texts("patches", kText);
  r.size = t.f64("size");
  r.a_ground = t.text("a_ground", kText);
  r.b_ground = t.text("b_ground", kText);
  return r;
}

Score score(Taker& t) { return Score{t.texts("files", kPath)}; }

Merge merge(Taker& t) {
  Merge r;
  r.srcs = t.texts("srcs", kPath);
  r.out = t.text("out", kPath);
  r.dry_run = t.flag("dry_run");
  r.drop_extra_bytes = t.flag("drop_extra_bytes");
  return r;
}

Colorize colorize(Taker& t) {
  Colorize r;
  r.src = t.text("src", kPath);
  r.dst = t.text("dst", kPath);
  r.ortho = t.text("ortho", kPath);
  r.max_ram_gb = t.f64("max_ram_gb");
  return r;
}

Ortho ortho(Taker& t) {
  Ortho r;
  r.file = t.text("file", kPath);
  r.at = t.f64s("at");
  r.max_ram_gb = t.f64("max_ram_gb");
  return r;
}

Ldp ldp(Taker& t) {
  Ldp r;
  r.name = t.opt_text("name", kText);
  r.at = t.texts("at", kText);
  r.k0 = t.opt_f64("k0");
  r.height = t.opt_f64("height");
  r.height_is = t.enumerated<VerticalDatum>("height_is");
  r.geoid = t.opt_text("geoid", kPath);
  r.type = t.enumerated<ProjectionType>("type");
  r.false_easting = t.f64("false_easting");
  r.false_northing = t.f64("false_northing");
  r.extent = t.f64("extent");
  r.save = t.flag("save");
  // The ids have no underscore. The members do, because export is a C++ keyword and import has a
  // special meaning since C++20.
  r.import_ = t.opt_text("import", kPath);
  r.export_ = t.opt_text("export", kPath);
  return r;
}

Geoid geoid(Taker& t) {
  Geoid r;
  r.file = t.text("file", kPath);
  r.crop = t.opt_text("crop", kPath);
  r.bbox = t.f64s("bbox");
  r.against = t.opt_text("against", kPath);
  r.geoid_sign = t.f64("geoid_sign");
  return r;
}

Info info(Taker& t) {
  Info r;
  r.file = t.text("file", kPath);
  r.wkt = t.flag("wkt");
  return r;
}

Crs crs(Taker& t) {
  Crs r;
  r.query = t.texts("query", kText);
  r.proj = t.flag("proj");
  return r;
}

Zones zones(Taker& t) {
  Zones r;
  r.filter = t.opt_text("filter", kText);
  r.proj = t.flag("proj");
  return r;
}

// Variant appears only in the return type and cannot be deduced, so callers name both types. The
// same template serves both levels: AssessSubcommand for the commands below assess, CliSubcommand
// for the others.
template <class R, class Variant>
std::variant<Variant, ConversionError> build(const CommandDef& cmd, Matches& m, R (*fill)(Taker&)) {
  Taker t(cmd, m);
  R record = fill(t);
  if (t.error) return ConversionError{*t.error};
  return Variant(std::move(record));
}

// Steps 1 and 2 of a level: the chosen subcommand, checked against the names.
std::variant<const CommandDef*, ConversionError> chosen(const CommandDef& parent,
                                                        const Matches& m) {
  // Both are tested because they are stored separately, and the callers dereference m.sub as soon
  // as this function succeeds.
  if (m.subcommand.empty() || !m.sub) {
    return ConversionError{"a subcommand is required but one was not provided"};
  }
  const CommandDef* cmd = parent.find_subcommand(m.subcommand);
  if (!cmd)
    return ConversionError{ferlo::format("the subcommand '{}' wasn't recognized", m.subcommand)};
  return cmd;
}

// Converts in two steps: the nested command becomes an AssessSubcommand, which is then wrapped in
// Assess to fit the outer variant. For `assess score p.laz`, m holds the word score and m.sub the
// files.
std::variant<CliSubcommand, ConversionError> assess(const CommandDef& cmd, Matches& m) {
  auto sub = chosen(cmd, m);
  if (auto* e = std::get_if<ConversionError>(&sub)) return *e;
  const CommandDef& def = *std::get<const CommandDef*>(sub);
  Matches& sm = *m.sub;
  std::variant<AssessSubcommand, ConversionError> built = ConversionError{};
  if (def.name == "suggest") built = build<Suggest, AssessSubcommand>(def, sm, suggest);
  if (def.name == "prepare") built = build<Prepare, AssessSubcommand>(def, sm, prepare);
  if (def.name == "score") built = build<Score, AssessSubcommand>(def, sm, score);
  if (auto* e = std::get_if<ConversionError>(&built)) return *e;
  return CliSubcommand(Assess{std::move(std::get<AssessSubcommand>(built))});
}

}  // namespace

// Reads the matches it is given directly, not those of a subcommand, and removes the entry. When
// several values are stored the last one counts, where Taker would use the first.
std::optional<uint64_t> take_threads(Matches& matches) {
  auto it = matches.args.find("threads");
  if (it == matches.args.end() || it->second.values.empty()) return std::nullopt;
  const uint64_t n = it->second.values.back().uint;
  matches.args.erase(it);
  return n;
}

// Empties the chosen subcommand's matches as it builds the record, so it can be called once per
// parse; a second call would find the required arguments gone.
std::variant<CliSubcommand, ConversionError> subcommand_from_matches(const CommandDef& root,
                                                                     Matches& matches) {
  auto sub = chosen(root, matches);
  if (auto* e = std::get_if<ConversionError>(&sub)) return *e;
  const CommandDef& cmd = *std::get<const CommandDef*>(sub);
  Matches& m = *matches.sub;
  using V = CliSubcommand;
  const std::string& n = cmd.name;
  if (n == "height") return build<Height, V>(cmd, m, height);
  if (n == "reproject") return build<Reproject, V>(cmd, m, reproject);
  if (n == "thin") return build<Thin, V>(cmd, m, thin);
  if (n == "classify") return build<Classify, V>(cmd, m, classify);
  if (n == "index") return build<Index, V>(cmd, m, index);
  if (n == "apply-edits") return build<ApplyEdits, V>(cmd, m, apply_edits);
  if (n == "assess") return assess(cmd, m);
  if (n == "merge") return build<Merge, V>(cmd, m, merge);
  if (n == "colorize") return build<Colorize, V>(cmd, m, colorize);
  if (n == "ortho") return build<Ortho, V>(cmd, m, ortho);
  if (n == "ldp") return build<Ldp, V>(cmd, m, ldp);
  if (n == "geoid") return build<Geoid, V>(cmd, m, geoid);
  if (n == "info") return build<Info, V>(cmd, m, info);
  if (n == "crs") return build<Crs, V>(cmd, m, crs);
  if (n == "zones") return build<Zones, V>(cmd, m, zones);
  // Names the definition lacks were already refused by chosen, so this is reached only for a
  // defined subcommand that has no branch above. A new subcommand needs both.
  return ConversionError{ferlo::format("the subcommand '{}' wasn't recognized", n)};
}

}  // namespace ferlo::cli
