// The words and help lines of the value enumerations, in declaration order.
#include "main/records.hpp"

namespace ferlo::cli {

// The table is built on the first call and lives until the process ends, so a caller may keep the
// reference. The functions below work the same way.
const std::vector<PossibleValue>& height_direction_values() {
  // "Rise" and "fall" follow from a negative N: with N = -30 m, h = 10 m gives H = 10 - (-30) = 40
  // m, and the other direction brings 40 m back to 10 m.
  static const std::vector<PossibleValue> v = {
      {"to-orthometric", "Ellipsoidal to orthometric: H = h - N. Heights rise in Thailand"},
      {"to-ellipsoidal", "Orthometric to ellipsoidal: h = H + N. Heights fall in Thailand"},
  };
  return v;
}

const std::vector<PossibleValue>& vertical_datum_values() {
  static const std::vector<PossibleValue> v = {
      {"msl", "Orthometric, above the geoid. In Thailand that means TGM2017"},
      {"ellipsoidal", "Ellipsoidal, above the WGS 84 ellipsoid"},
  };
  return v;
}

const std::vector<PossibleValue>& keep_values() {
  static const std::vector<PossibleValue> v = {
      {"first", "The first point of each cluster, in file order. One pass"},
      {"central", "The point nearest the centre of each cell"},
      {"lowest", "The lowest point of each cell"},
      {"highest", "The highest point of each cell"},
  };
  return v;
}

// classify_params_from casts the record's scene to ferlo::Scene by number, so reordering one
// enumeration without the other would make a word select a different scene.
const std::vector<PossibleValue>& scene_values() {
  static const std::vector<PossibleValue> v = {
      {"flat", "Level ground with buildings: a stiff cloth"},
      {"relief", "Rolling terrain"},
      {"steep", "Steep slopes: a soft cloth"},
  };
  return v;
}

const std::vector<PossibleValue>& projection_type_values() {
  static const std::vector<PossibleValue> v = {
      {"tmerc",
       "Transverse Mercator. The usual choice; best for a site longer north-south than "
       "east-west"},
      {"lcc", "Lambert Conformal Conic, tangent. Better for a site longer east-west"},
  };
  return v;
}

}  // namespace ferlo::cli
