/*
 * Walks two classifications of one cloud side by side and makes sure that they hold the same
 * points in the same order. check_same_points opens both files, compares what their headers say
 * and returns the pair; compare_classified_pair then reads the next batch of each and checks
 * positions record by record. The pair carries the readers, the tolerance and the running count
 * from one call to the next. Two small helpers turn a set of ground classes into a lookup table
 * and into text.
 */
#include "assess/pair.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "classes/classes.hpp"
#include "lasio/layout.hpp"
#include "vertical/declared.hpp"

namespace ferlo::assess {
namespace {

// The coarsest step of any axis in either file, from which the tolerance between two positions is
// derived.
double largest_scale(const AxisTransforms& a, const AxisTransforms& b) {
  return std::max({a.x_scale, a.y_scale, a.z_scale, b.x_scale, b.y_scale, b.z_scale});
}

// The largest of the three axis differences between two records, in metres.
double offset_between(const uint8_t* a, const AxisTransforms& ta, size_t la, const uint8_t* b,
                      const AxisTransforms& tb, size_t lb) {
  const Xyz p = point_xyz(a, la, ta);
  const Xyz q = point_xyz(b, lb, tb);
  return std::max({std::fabs(p.x - q.x), std::fabs(p.y - q.y), std::fabs(p.z - q.z)});
}

}  // namespace

// Indexes the table by class number, so a class listed twice does no harm.
GroundTable ground_table(const std::vector<uint8_t>& set) {
  GroundTable t;
  for (uint8_t c : set) t.ground[c] = true;
  return t;
}

// Labels keep the order of the set, and an empty set gives an empty text.
std::string format_class_set(const std::vector<uint8_t>& set) {
  std::string out;
  for (size_t i = 0; i < set.size(); ++i) {
    if (i > 0) out += ", ";
    out += class_label(set[i]);
  }
  return out;
}

// Compares only the point counts and the scales here, so a pair that comes back may still differ
// in its positions; those are checked batch by batch as the caller reads.
Result<ClassifiedPair> check_same_points(const std::string& first, const std::string& second) {
  FERLO_ASSIGN(PointReader a, open_point_file(first));
  FERLO_ASSIGN(PointReader b, open_point_file(second));
  const LasHeader& ha = a.header();
  const LasHeader& hb = b.header();
  // Tiles and patches are laid over positions, which such a header's points do not hold.
  FERLO_TRY(check_scale_holds_positions(first, ha));
  FERLO_TRY(check_scale_holds_positions(second, hb));
  if (ha.point_count != hb.point_count) {
    return make_error(format(
        "the two files do not hold the same points: {} has {} and {} has {}.\nThey must be two "
        "classifications of one file, point for point.",
        first, ha.point_count, second, hb.point_count));
  }
  // Taken out before the return below moves the readers, because ha and hb refer to headers those
  // readers hold.
  const AxisTransforms ta = ha.transforms;
  const AxisTransforms tb = hb.transforms;
  const uint64_t count = ha.point_count;
  const bool ea = is_extended_format(ha.point_format);
  const bool eb = is_extended_format(hb.point_format);
  // The tolerance lets coordinates differ by one step of the coarser file, with a little room for
  // floating-point error: scales of 0.01 and 0.001 give 0.01001.
  return ClassifiedPair{.first = std::move(a),
                        .second = std::move(b),
                        .first_transforms = ta,
                        .second_transforms = tb,
                        .tolerance = 1.001 * largest_scale(ta, tb),
                        .point_count = count,
                        .compared = 0,
                        .first_extended = ea,
                        .second_extended = eb};
}

// Call until it returns false, which means both files ended together. On true, a and b hold
// matching records at each index; after an error the pair is not advanced in its count.
Result<bool> compare_classified_pair(ClassifiedPair& pair, RawPointBatch& a, RawPointBatch& b) {
  if (Status s = pair.first.read_batch(a, kPairBatch); !s.ok()) {
    return make_error(format("{}: {}", pair.first.path(), s.error()));
  }
  if (Status s = pair.second.read_batch(b, kPairBatch); !s.ok()) {
    return make_error(format("{}: {}", pair.second.path(), s.error()));
  }
  if (a.count == 0 && b.count == 0) return false;
  // Also catches one file ending while the other still has points, since the end test above needs
  // both batches empty.
  if (a.count != b.count) return make_error("the two files ran out of points at different places");
  for (size_t i = 0; i < a.count; ++i) {
    const double off = offset_between(a.record(i), pair.first_transforms, a.record_length,
                                      b.record(i), pair.second_transforms, b.record_length);
    // Written so that a NaN difference is refused as well.
    if (!(off <= pair.tolerance)) {
      // The offset is in the first file's own unit, which the text names.
      const std::optional<std::string> unit =
          declared_coordinate_units(pair.first.header()).horizontal;
      // Numbered from 1 over the whole file: with 5000 points already compared, index 0 of this
      // batch is point 5001.
      return make_error(
          format("point {} is not at the same place in the two files (off by {:.4f} {}).\nThey "
                 "must hold the same points in the same order.",
                 pair.compared + i + 1, off, unit ? unit_plural(*unit) : std::string("m")));
    }
  }
  // Added only once the whole batch has passed, because the point number in the message above
  // counts from the start of the batch.
  pair.compared += a.count;
  return true;
}

}  // namespace ferlo::assess
