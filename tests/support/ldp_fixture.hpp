// The example site LDP that the LDP and backup tests share.
#pragma once

#include "crs/ldp.hpp"

namespace ferlo::test {

// TM (or LCC) at 13.7563 N, 100.5018 E, k0 1.000012, false origin 500000, 0; no description.
inline LdpDefinition example_site_ldp(LdpProjection type = LdpProjection::TM) {
  LdpDefinition d;
  d.name = "Site A";
  d.lat_origin_dd = 13.7563;
  d.lon_origin_dd = 100.5018;
  d.k0 = 1.000012;
  d.false_easting = 500000;
  d.false_northing = 0;
  d.projection_type = type;
  return d;
}

}  // namespace ferlo::test
