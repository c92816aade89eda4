/*
 * Checks a classify run's settings before they are used, turning the first bad value into an error
 * text that quotes it. check_classify_params runs the cloth, TIN, despike, memory and noise
 * checks, then those of the vegetation, building and overhang groups, and stops at the first
 * failure. An optional group is checked only when it is present. Last, the classes that the
 * settings would write are gathered into a role list and searched for duplicates. Nothing is
 * modified or cached, so the order of the checks matters only for which text a record with several
 * faults gets.
 */
#include "classify/params.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "base/text.hpp"

namespace ferlo {
namespace {

// The run, the buildings and the overhang each have their own ceiling but share this text, so the
// message does not tell which one failed.
std::string memory_ceiling_text(double gb) {
  return format("{} is not a memory ceiling in gigabytes", gb);
}

Status check_vegetation(const VegetationBands& v) {
  if (!is_positive(v.low_high)) {
    return make_error(
        format("the low/medium vegetation height must be positive, not {}", v.low_high));
  }
  // Negating the whole condition makes NaN fail too. The comparison is strict: with both heights
  // at 2.0 no height could be above the low band and still within the medium one.
  if (!(std::isfinite(v.medium_high) && v.medium_high > v.low_high)) {
    return make_error(
        format("the medium/high vegetation height ({}) must be greater than the low/medium one "
               "({})",
               v.medium_high, v.low_high));
  }
  return ok_status();
}

Status check_buildings(const BuildingSettings& b) {
  if (!is_positive(b.cell)) {
    return make_error(format("building cell size must be positive, not {}", b.cell));
  }
  // Zero is accepted for the flatness and the minimum height, while the cell, the area and the
  // ceiling must be positive.
  if (!is_not_negative(b.flatness)) {
    return make_error(format("building flatness must not be negative, not {}", b.flatness));
  }
  if (!is_positive(b.min_area)) {
    return make_error(format("the minimum building area must be positive, not {}", b.min_area));
  }
  if (!is_not_negative(b.min_height)) {
    return make_error(
        format("the minimum building height must not be negative, not {}", b.min_height));
  }
  if (!is_positive(b.max_ram_gb)) return make_error(memory_ceiling_text(b.max_ram_gb));
  return ok_status();
}

Status check_overhang(const OverhangSettings& o) {
  if (!is_positive(o.height)) {
    return make_error(format("overhang height must be positive, not {}", o.height));
  }
  if (!is_positive(o.cell)) {
    return make_error(format("overhang cell size must be positive, not {}", o.cell));
  }
  if (!is_positive(o.max_ram_gb)) return make_error(memory_ceiling_text(o.max_ram_gb));
  return ok_status();
}

// The roles that write a class, in the order the clash message reports them.
std::vector<ClassRole> written_roles(const ClassifyParams& p) {
  std::vector<ClassRole> roles;
  roles.push_back({"ground", p.ground_class});
  if (p.other_class) roles.push_back({"everything else", *p.other_class});
  if (p.noise) roles.push_back({"noise", p.noise->class_});
  if (p.vegetation) {
    roles.push_back({"low vegetation", p.vegetation->low_class});
    roles.push_back({"medium vegetation", p.vegetation->medium_class});
    roles.push_back({"high vegetation", p.vegetation->high_class});
  }
  // Overhang settings carry no class, so they add no role.
  if (p.buildings) roles.push_back({"building", p.buildings->class_});
  return roles;
}

}  // namespace

bool is_positive(double v) { return is_usable_size(v); }

// NaN fails the comparison; positive infinity passes it and is stopped by isfinite.
bool is_not_negative(double v) { return v >= 0 && std::isfinite(v); }

Status check_ptd_params(const TinSettings& tin) {
  if (!is_positive(tin.structure)) {
    return make_error(format("structure size must be positive, not {}", tin.structure));
  }
  // Both ends are excluded: 0 fails is_positive and 90 fails the strict comparison.
  if (!(is_positive(tin.angle) && tin.angle < 90)) {
    return make_error(
        format("iteration angle must be between 0 and 90 degrees, not {}", tin.angle));
  }
  if (!is_positive(tin.distance)) {
    return make_error(format("iteration distance must be positive, not {}", tin.distance));
  }
  if (tin.max_rounds == 0) return make_error("iterations must be at least 1");
  return ok_status();
}

Status check_class_clash(const std::vector<ClassRole>& roles) {
  for (size_t i = 0; i < roles.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a role with itself. With classes 2, 7,
    // 7, 2 the first and last roles are reported, not the middle two, because i = 0 is exhausted
    // first.
    for (size_t j = i + 1; j < roles.size(); ++j) {
      if (roles[i].class_ == roles[j].class_) {
        return make_error(format("{} and {} cannot both be class {}", roles[i].name, roles[j].name,
                                 roles[i].class_));
      }
    }
  }
  return ok_status();
}

Status check_classify_params(const ClassifyParams& p) {
  if (!is_positive(p.cloth_resolution)) {
    return make_error(format("cloth resolution must be positive, not {}", p.cloth_resolution));
  }
  // The threshold and iterations are checked even when TIN settings are present.
  if (!is_positive(p.csf.threshold)) {
    return make_error(format("threshold must be positive, not {}", p.csf.threshold));
  }
  if (p.csf.iterations < 1) return make_error("iterations must be at least 1");
  if (p.tin) FERLO_TRY(check_ptd_params(*p.tin));
  if (p.despike && !is_positive(*p.despike)) {
    return make_error(format("despike depth must be positive, not {}", *p.despike));
  }
  if (!is_positive(p.max_ram_gb)) return make_error(memory_ceiling_text(p.max_ram_gb));
  // A margin that is not a finite number would pass the comparison below and mark nothing.
  if (p.noise && !std::isfinite(p.noise->margin)) {
    return make_error(format("the noise margin must be a finite number, not {}", p.noise->margin));
  }
  // A plain comparison: an equal margin passes.
  if (p.noise && p.csf.threshold > p.noise->margin) {
    // With a threshold of 0.5 and a margin of 0.3, a point 0.4 below the ground would fit both. As
    // the threshold is already known to be positive, this also refuses a zero or negative margin.
    return make_error(
        format("the noise margin ({}) must be at least the ground threshold ({}), or a point "
               "could be both",
               p.noise->margin, p.csf.threshold));
  }
  if (p.vegetation) FERLO_TRY(check_vegetation(*p.vegetation));
  if (p.buildings) FERLO_TRY(check_buildings(*p.buildings));
  if (p.overhang) FERLO_TRY(check_overhang(*p.overhang));
  return check_class_clash(written_roles(p));
}

}  // namespace ferlo
