// Thin Points: one cloud thinned into a point file or into E,N,Z text.
#include <cmath>
#include <variant>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "classes/classes.hpp"
#include "thin/params.hpp"
#include "thin/pass.hpp"

namespace ferlo::gui {
namespace {

// Inherits from every lambda given to it and pulls their call operators into one overload set, so
// std::visit picks the lambda by the alternative's type. With no generic lambda among them, an
// alternative left unhandled does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} take its base types from the lambdas, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string trimmed(const QString& field) { return trim_white(field).toStdString(); }

Result<uint64_t> parse_keep_every(const QString& field) {
  const std::string text = trimmed(field);
  if (auto every = parse_whole_number(text)) return *every;
  return make_error("Keep 1 in is not a whole number: " + quoted_text(text));
}

// The limit of 255 keeps the narrowing cast exact: 256 is refused here, where the cast alone would
// turn it into class 0.
Result<uint8_t> parse_class_code(const QString& field) {
  const std::string text = trimmed(field);
  if (auto code = parse_whole_number(text, 255)) return static_cast<uint8_t>(*code);
  return make_error("Class is not a number 0-255: " + quoted_text(text));
}

// Only the fields of the chosen method are parsed, so unreadable text left in another method's
// field does not stop the job. Any index past 3 means keeping one point in N.
Result<thin::ThinMethod> method_of(const MainWindowState& w) {
  switch (w.thin_method()) {
    case 0: {
      FERLO_ASSIGN(const double distance, parse_number_field(w.thin_distance(), "Distance"));
      FERLO_ASSIGN(const double dz, parse_number_field(w.thin_dz(), "Dz"));
      return thin::ThinMethod{thin::ByDensity{distance, dz}};
    }
    case 1: {
      FERLO_ASSIGN(const double cell, parse_number_field(w.thin_cell(), "Cell size"));
      return thin::ThinMethod{thin::Grid2D{cell}};
    }
    case 2: {
      FERLO_ASSIGN(const double cell, parse_number_field(w.thin_cell(), "Cell size"));
      return thin::ThinMethod{thin::Grid3D{cell}};
    }
    case 3: {
      FERLO_ASSIGN(const double density, parse_number_field(w.thin_density(), "Points per m2"));
      // The cell comes from the input as well as the density, so the path is read from the window
      // again; build_thin_job has by then checked that the file exists.
      return thin::grid_for_density(density, trimmed(w.thin_input()));
    }
    default: {
      FERLO_ASSIGN(const uint64_t every, parse_keep_every(w.thin_every()));
      return thin::ThinMethod{thin::ByOrder{every}};
    }
  }
}

// The target class is read only for choice 2. Deleting is the fallback, for entry 0 and for any
// index without a case.
Result<thin::ThinnedAction> thinned_action_of(const MainWindowState& w) {
  switch (w.thin_thinned_action()) {
    case 1:
      return thin::ThinnedAction{thin::Withhold{}};
    case 2: {
      FERLO_ASSIGN(const uint8_t code, parse_class_code(w.thin_to_class()));
      return thin::ThinnedAction{thin::Reclassify{code}};
    }
    default:
      return thin::ThinnedAction{thin::Delete{}};
  }
}

// The page lists the keep rules as first, lowest, highest, central; the pass orders them
// first, central, lowest, highest.
thin::Keep keep_of(int index) {
  // A cast of the index would pick the wrong rule, since the two orders differ: entry 1 is lowest
  // on the page but central in the pass.
  switch (index) {
    case 1:
      return thin::Keep::Lowest;
    case 2:
      return thin::Keep::Highest;
    case 3:
      return thin::Keep::Central;
    default:
      return thin::Keep::First;
  }
}

// A number in a crash record: always with a decimal point, exponent form when very small or
// very large.
std::string debug_number(double v) {
  // Tested first because NaN fails every comparison below and would reach the decimal branch,
  // while an infinity would pass as a very large number.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const double a = std::fabs(v);
  // Zero is kept out of the exponent form although it is below 1e-4. The lower bound itself stays
  // decimal and the upper one does not: 0.0001 is written as a decimal, 1e16 with an exponent.
  if (a != 0 && (a < 1e-4 || a >= 1e16)) return shortest_exponent(v);
  std::string s = shortest_decimal(v);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// A distance of 0.5 with a dz of 2 reads "ByDensity { distance: 0.5, dz: 2.0 }". The doubled
// braces in the last lambda are the format's escape for single ones.
std::string debug_method(const thin::ThinMethod& method) {
  return std::visit(
      Overloaded{
          [](const thin::ByDensity& m) {
            return "ByDensity { distance: " + debug_number(m.distance) +
                   ", dz: " + debug_number(m.dz) + " }";
          },
          [](const thin::Grid2D& m) { return "Grid2D { cell: " + debug_number(m.cell) + " }"; },
          [](const thin::Grid3D& m) { return "Grid3D { cell: " + debug_number(m.cell) + " }"; },
          [](const thin::ByOrder& m) { return ferlo::format("ByOrder {{ every: {} }}", m.every); },
      },
      method);
}

// std::visit needs one return type from all the lambdas, so the plain words are wrapped in
// std::string to match the formatted one.
std::string debug_action(const thin::ThinnedAction& action) {
  return std::visit(
      Overloaded{
          [](const thin::Delete&) { return std::string("Delete"); },
          [](const thin::Reclassify& r) { return ferlo::format("Reclassify({})", r.class_code); },
          [](const thin::Withhold&) { return std::string("Withhold"); },
      },
      action);
}

// No filter gives "None", while classes 2 and 6 give "Some([2, 6])". std::to_string writes each
// code as a number; appended directly, a uint8_t would become a character.
std::string debug_classes(const std::optional<std::vector<uint8_t>>& classes) {
  if (!classes) return "None";
  std::string list;
  for (uint8_t c : *classes) list += (list.empty() ? "" : ", ") + std::to_string(c);
  return "Some([" + list + "])";
}

}  // namespace

Result<std::optional<std::vector<uint8_t>>> thin_class_filter_text(int menu_index,
                                                                   const QString& classes) {
  // Success holding an empty optional, which means no filter; an error is a separate outcome.
  if (menu_index <= 0) return std::optional<std::vector<uint8_t>>();
  // Entries count from 1 and the table from 0: entry 1 takes the first code, 2, and entry 11 the
  // last, 17. Entry 12 falls through to the typed list.
  if (menu_index <= static_cast<int>(kThinMenuClasses.size())) {
    return std::optional<std::vector<uint8_t>>(
        std::vector<uint8_t>{kThinMenuClasses[static_cast<size_t>(menu_index) - 1]});
  }
  const std::string text = trimmed(classes);
  if (text.empty()) {
    return make_error("choose the classes to thin, or pick \"Any class\" from the menu");
  }
  return parse_class_list(text);
}

std::string thin_job_summary(const ThinJob& job) {
  return ferlo::format("Thin\n  in    {}\n  ->    {}", job.input, job.output);
}

// The checks run in page order and the first failure is the one reported. The input must be known
// to exist before method_of, which may need it to work out a grid.
Result<JobWithSummary> build_thin_job(const MainWindowState& window, const GuiSettings& settings) {
  ThinJob job;
  FERLO_ASSIGN(job.input, require_text(window.thin_input(), "Point cloud"));
  FERLO_ASSIGN(job.output, require_text(window.thin_output(), "Output"));
  FERLO_TRY(require_existing_file(job.input));
  // A reference into the job, so filling it fills the job; it must not be used once the job is
  // moved from.
  thin::ThinParams& p = job.params;
  FERLO_ASSIGN(p.method, method_of(window));
  FERLO_ASSIGN(p.thinned, thinned_action_of(window));
  FERLO_ASSIGN(p.from_class,
               thin_class_filter_text(window.get_thin_from_class(), window.thin_classes()));
  p.keep = keep_of(window.get_thin_keep());
  // Other classes are left out only under a filter with "Leave out" chosen.
  p.keep_others = !(p.from_class && window.get_thin_other_classes() == 0);
  // Copied now, so the job keeps this allowance even if the settings change before it runs.
  p.max_index_gb = settings.thin_index_gb;
  p.csv_header = window.get_thin_csv_header();
  // An output that is the input exists, so Start would offer to replace it, which would
  // delete the input. Refused here, before anything is asked or written.
  if (same_file(job.input, job.output)) return make_error(same_input_output_text(job.output));
  // Built before the move below, which may leave the job's paths empty.
  std::string summary = thin_job_summary(job);
  return JobWithSummary{std::move(job), std::move(summary)};
}

// The request is checked on the worker just before the pass, and a refusal returns without
// thin_file being called.
JobResult run_thin_arm(ThinJob& job, const ArmContext& context) {
  FERLO_TRY(thin::check_thin_request(job.input, job.output, job.params));
  // After a failure the pass removes its output only when this run created it: a file that
  // appeared at the path since the checks is not this run's to delete.
  return thin::thin_file(job.input, job.output, job.params, context.progress);
}

std::string running_rows(const ThinJob& job) {
  return ferlo::format(
      "  method      {}\n  action      {}\n  classes     {}\n  in          {}\n  out         {}",
      debug_method(job.params.method), debug_action(job.params.thinned),
      debug_classes(job.params.from_class), job.input, job.output);
}

}  // namespace ferlo::gui
