// Classify: ground, and the optional classes, from the Classify page's fields. The arm runs the
// same steps as `ferlo classify`, with one progress scale over every reading of the cloud.
#include <cmath>

#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "classes/classes.hpp"
#include "classify/classify.hpp"

namespace ferlo::gui {
namespace {

// 0.0845 x 0.65 x 0.65, the softer pull of the second "Cloth pull:" entry, as the double it
// rounds to.
constexpr double kSoftPull = 0.035701250000000004;
// Used for every entry but the second.
constexpr double kPull = 0.0845;
// The TIN's rounds, and the overhang grid's cell and ceiling, are fixed on the desktop.
constexpr uint32_t kTinRounds = 60;
constexpr double kOverhangCell = 0.5;
// Limits the overhang grid alone; the ceilings for buildings and for the run as a whole come from
// the settings.
constexpr double kOverhangCeilingGb = 2.0;

// The field's label goes in front of the parser's error, so the log shows which class field was
// wrong.
Result<uint8_t> class_field(const QString& field, std::string_view name) {
  auto c = parse_class(field.toStdString());
  if (!c) return make_error(ferlo::format("{}: {}", name, c.error()));
  return *c;
}

// Any choice other than 0 and 2, including an index of -1 for no selection, means relief.
Scene scene_of(int terrain) {
  if (terrain == 0) return Scene::Flat;
  if (terrain == 2) return Scene::Steep;
  return Scene::Relief;
}

// The optional parts, each read only while its option is on, in the order their fields are
// checked.
Status read_options(const MainWindowState& w, const GuiSettings& settings, ClassifyParams& p) {
  // The first bad field ends the reading with its error. Parts already stored in the parameters
  // stay there, so the caller must drop them on failure, as read_params does.
  if (w.classify_lift_low_points()) {
    FERLO_ASSIGN(p.despike, parse_number_field(w.classify_deeper_than(), "Deeper than"));
  }
  if (w.classify_noise()) {
    // Filled apart and stored only when both fields have parsed, so the parameters never hold half
    // an option. The options below follow the same pattern.
    Noise noise;
    FERLO_ASSIGN(noise.class_, class_field(w.classify_noise_class(), "Noise class"));
    FERLO_ASSIGN(noise.margin, parse_number_field(w.classify_noise_depth(), "Below by more than"));
    p.noise = noise;
  }
  if (w.classify_vegetation()) {
    VegetationBands v;
    FERLO_ASSIGN(v.low_high, parse_number_field(w.classify_low_medium_height(),
                                                "Low/medium vegetation height"));
    FERLO_ASSIGN(v.medium_high, parse_number_field(w.classify_medium_high_height(),
                                                   "Medium/high vegetation height"));
    FERLO_ASSIGN(v.low_class,
                 class_field(w.classify_low_vegetation_class(), "Low vegetation class"));
    FERLO_ASSIGN(v.medium_class,
                 class_field(w.classify_medium_vegetation_class(), "Medium vegetation class"));
    FERLO_ASSIGN(v.high_class,
                 class_field(w.classify_high_vegetation_class(), "High vegetation class"));
    p.vegetation = v;
  }
  if (w.classify_buildings()) {
    BuildingSettings b;
    FERLO_ASSIGN(b.class_, class_field(w.classify_building_class(), "Building class"));
    FERLO_ASSIGN(b.cell, parse_number_field(w.classify_building_cell_size(), "Building cell size"));
    FERLO_ASSIGN(b.flatness,
                 parse_number_field(w.classify_building_flatness(), "Building flatness"));
    FERLO_ASSIGN(b.min_area,
                 parse_number_field(w.classify_building_min_area(), "Minimum building area"));
    FERLO_ASSIGN(b.min_height,
                 parse_number_field(w.classify_building_min_height(), "Minimum building height"));
    // The same setting that caps the whole run in read_params, not a field of the page.
    b.max_ram_gb = settings.ortho_ram_gb;
    p.buildings = b;
  }
  if (w.classify_tall_objects()) {
    OverhangSettings o;
    FERLO_ASSIGN(o.height, parse_number_field(w.classify_taller_than(), "Taller than"));
    o.cell = kOverhangCell;
    o.max_ram_gb = kOverhangCeilingGb;
    p.overhang = o;
  }
  return ok_status();
}

// The order of the reads decides which error is shown when several fields are wrong: the
// iterations come first, then the method's own fields, the cloth, the options and the ignored
// classes.
Result<ClassifyParams> read_params(const MainWindowState& w, const GuiSettings& settings) {
  ClassifyParams p;
  const std::string iterations = trim_white(w.classify_max_iterations()).toStdString();
  // The upper bound makes the cast to 32 bits below lossless; a larger number is refused instead
  // of wrapping round.
  const auto rounds = parse_whole_number(iterations, UINT32_MAX);
  if (!rounds) {
    return make_error(
        ferlo::format("Max iterations is not a whole number: {}", quoted_text(iterations)));
  }
  p.csf.iterations = static_cast<uint32_t>(*rounds);
  // The TIN settings stay unset for any other method, and their fields are then not read, so bad
  // text in them does no harm. The cloth's fields are read for every method.
  if (w.classify_method() == 0) {
    TinSettings tin;
    FERLO_ASSIGN(tin.structure, parse_number_field(w.classify_structure_size(), "Structure size"));
    FERLO_ASSIGN(tin.angle, parse_number_field(w.classify_iteration_angle(), "Iteration angle"));
    FERLO_ASSIGN(tin.distance, parse_number_field(w.classify_step_height(), "Step height"));
    tin.max_rounds = kTinRounds;
    p.tin = tin;
  }
  FERLO_ASSIGN(p.csf.threshold, parse_number_field(w.classify_ground_within(), "Ground within"));
  FERLO_ASSIGN(p.cloth_resolution, parse_number_field(w.classify_cloth_spacing(), "Cloth spacing"));
  FERLO_TRY(read_options(w, settings, p));
  auto ignored = parse_class_list(w.classify_ignore_classes().toStdString());
  if (!ignored) return make_error(ferlo::format("Ignore classes: {}", ignored.error()));
  // The result holds an optional: the first star opens the result, the second the list. Without a
  // list the parameters keep their default.
  if (*ignored) p.ignore_classes = **ignored;

  p.csf.pull = w.classify_cloth_pull() == 1 ? kSoftPull : kPull;
  p.csf.scene = scene_of(w.classify_terrain());
  p.csf.slope_processing = w.classify_slope_processing();
  p.max_ram_gb = settings.ortho_ram_gb;
  // Any other choice leaves other_class at its default.
  if (w.classify_other_points() == 1) p.other_class = 1;
  p.only_unclassified = w.classify_only_unclassified();
  // Comes last because it judges the finished set of values, after each field has parsed on its
  // own.
  FERLO_TRY(check_classify_params(p));
  return p;
}

// A floating-point value in the record's debug form: always with a decimal point.
std::string debug_number(double v) {
  std::string s = shortest_decimal(v);
  // A whole value whose shortest form is 4 becomes 4.0, while 0.5 stays as it is. Infinity and NaN
  // are left without the suffix.
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_despike(const std::optional<double>& despike) {
  // A depth of 4 gives Some(4.0), and None means the option was off.
  return despike ? "Some(" + debug_number(*despike) + ")" : "None";
}

std::string debug_noise(const std::optional<Noise>& noise) {
  if (!noise) return "None";
  // Doubled braces print as single ones: class 7 with a margin of 0.5 gives Some(Noise { class: 7,
  // margin: 0.5 }).
  return ferlo::format("Some(Noise {{ class: {}, margin: {} }})", noise->class_,
                       debug_number(noise->margin));
}

std::string debug_classes(const std::vector<uint8_t>& classes) {
  std::string s = "[";
  for (size_t i = 0; i < classes.size(); ++i) {
    if (i > 0) s += ", ";
    // Converted to digits first, since appending the byte itself would add a character. Classes 7
    // and 18 give [7, 18], and an empty list gives [].
    s += std::to_string(classes[i]);
  }
  return s + "]";
}

const char* scene_word(Scene scene) {
  switch (scene) {
    case Scene::Flat:
      return "Flat";
    case Scene::Steep:
      return "Steep";
    default:
      return "Relief";
  }
}

}  // namespace

std::string classify_job_summary(const ClassifyJob& job) {
  return ferlo::format("Classify\n  cloth  {} (threshold {})\n  in     {}\n  ->     {}",
                       job.params.cloth_resolution, job.params.csf.threshold, job.input,
                       job.output);
}

Result<JobWithSummary> build_classify_job(const MainWindowState& window,
                                          const GuiSettings& settings) {
  ClassifyJob job;
  FERLO_ASSIGN(job.input, require_text(window.classify_input(), "Point cloud"));
  // The output only has to be named here; whether it already exists is asked later, before the
  // worker starts. The input must exist before any parameter is read.
  FERLO_ASSIGN(job.output, require_text(window.classify_output(), "Output"));
  FERLO_TRY(require_existing_file(job.input));
  FERLO_ASSIGN(job.params, read_params(window, settings));
  // Made while the job is still whole, since the next line moves its strings away.
  std::string summary = classify_job_summary(job);
  return JobWithSummary{std::move(job), std::move(summary)};
}

JobResult run_classify_arm(ClassifyJob& job, const ArmContext& context) {
  // The bar shows the whole plan's scale from the start, before the first batch is read.
  const ProgressCallback& progress = context.progress;
  auto show_plan = [&progress](const ClassifyProgressPlan& plan) {
    // For a plan of 3000 the status line starts at "0 / 3000 points". The callback's answer is
    // passed on, so a job cancelled by then can stop here; with no callback the answer is to go
    // on.
    return !progress || progress(0, plan.total);
  };
  return classify_steps(job.input, job.output, job.params, progress, show_plan);
}

std::string running_rows(const ClassifyJob& job) {
  // The record names only some of the parameters: the vegetation, building, overhang and TIN
  // settings do not appear in it.
  const ClassifyParams& p = job.params;
  return ferlo::format(
      "  scene       {}\n  cloth       {}\n  threshold   {}\n  despike     {}\n  noise       {}\n"
      "  ignoring    {}\n  in          {}\n  out         {}",
      scene_word(p.csf.scene), p.cloth_resolution, p.csf.threshold, debug_despike(p.despike),
      debug_noise(p.noise), debug_classes(p.ignore_classes), job.input, job.output);
}

}  // namespace ferlo::gui
