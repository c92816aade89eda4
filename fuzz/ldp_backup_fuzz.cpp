// Feeds arbitrary bytes to the LDP backup reader and to the angle parser. A backup that reads
// must hold definitions every check passed, and each must write back to a backup that reads
// as the same definition; no input may crash or throw.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "angle/angle.hpp"
#include "ldpjson/ldpjson.hpp"

namespace {

using namespace ferlo;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "ldp backup fuzz: %s\n", what);
  std::abort();
}

void check_definition(const LdpDefinition& d) {
  if (!check_ldp_name(d.name).ok() || !check_k0(d.k0).ok()) fail("a refused value was read");
  if (!check_latitude(d.lat_origin_dd).ok() || !check_longitude(d.lon_origin_dd).ok()) {
    fail("an origin outside the globe was read");
  }
  if (!check_false_offset(d.false_easting).ok() || !check_false_offset(d.false_northing).ok()) {
    fail("a false offset out of range was read");
  }
  auto text = ldp_backup_text(d);
  if (!text.ok()) fail("a definition that read does not write");
  auto again = parse_ldp_backup(*text);
  if (!again.ok() || again->size() != 1) fail("a written backup does not read back");
  const LdpDefinition& r = (*again)[0];
  if (r.name != d.name || r.description != d.description || r.k0 != d.k0 ||
      r.false_easting != d.false_easting || r.false_northing != d.false_northing ||
      r.projection_type != d.projection_type ||
      std::fabs(r.lat_origin_dd - d.lat_origin_dd) > 1e-7 ||
      std::fabs(r.lon_origin_dd - d.lon_origin_dd) > 1e-7) {
    fail("a written backup reads back as another definition");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_angle(text);
  auto read = parse_ldp_backup(text);
  if (read.ok()) {
    if (read->empty()) fail("a backup read with no definitions");
    for (const LdpDefinition& d : *read) check_definition(d);
  }
  return 0;
}
