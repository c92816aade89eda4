// The classify subcommand: reads the class arguments, fills the parameter record and runs the
// classification (through the pending file and the indexer when the output is named like COPC).
// Every numeric check, path rule and memory ceiling is the operation's.
#include "classes/classes.hpp"
#include "classify/classify.hpp"
#include "main/copc_output.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

namespace {

// The classes in the order they are read, stopping at the first that fails; the class texts
// of a part that is off are never read.
Status read_classes(const Classify& a, ClassifyParams& p) {
  FERLO_ASSIGN(p.ground_class, parse_class(a.ground_class));
  if (a.reset) {
    p.other_class = 1;
  } else if (a.other_class) {
    FERLO_ASSIGN(p.other_class, parse_class(*a.other_class));
  }
  if (a.mark_noise) {
    FERLO_ASSIGN(const uint8_t c, parse_class(*a.mark_noise));
    p.noise = Noise{a.noise_margin, c};
  }
  if (a.vegetation) {
    FERLO_ASSIGN(const uint8_t low, parse_class(a.veg_low_class));
    FERLO_ASSIGN(const uint8_t medium, parse_class(a.veg_medium_class));
    FERLO_ASSIGN(const uint8_t high, parse_class(a.veg_high_class));
    p.vegetation = VegetationBands{a.veg_low_high, a.veg_medium_high, low, medium, high};
  }
  if (a.buildings) {
    FERLO_ASSIGN(const uint8_t c, parse_class(a.building_class));
    p.buildings =
        BuildingSettings{a.building_cell,       a.building_flatness,   a.building_min_area,
                         a.building_min_height, a.building_max_ram_gb, c};
  }
  FERLO_ASSIGN(const std::optional<std::vector<uint8_t>> ignored,
               parse_class_list(a.ignore_classes));
  if (ignored) p.ignore_classes = *ignored;
  return ok_status();
}

}  // namespace

Result<ClassifyParams> classify_params_from(const Classify& a) {
  ClassifyParams p;
  FERLO_TRY(read_classes(a, p));
  // The record's other parts, every number as typed.
  if (a.tin) p.tin = TinSettings{a.tin_structure, a.tin_angle, a.tin_distance, 60};
  if (!a.no_despike) p.despike = a.despike;
  if (a.overhang) p.overhang = OverhangSettings{*a.overhang, a.overhang_cell, 2.0};
  p.csf = CsfSettings{a.threshold, a.pull, a.iterations,
                      static_cast<ferlo::Scene>(static_cast<uint8_t>(a.scene)), a.slope_processing};
  p.cloth_resolution = a.cloth;
  p.max_ram_gb = a.max_ram_gb;
  p.only_unclassified = a.only_unclassified;
  p.accept_unsettled = a.accept_unsettled;
  p.allow_indexed_input = a.allow_indexed_input;
  return p;
}

Status handle_classify(const Classify& args, Console& console) {
  FERLO_ASSIGN(const ClassifyParams params, classify_params_from(args));
  FERLO_ASSIGN(std::string report, run_job_then_index(args.dst, [&](const std::string& out) {
                 return classify_file(args.src, out, params);
               }));
  console.out(report);
  return ok_status();
}

}  // namespace ferlo::cli
