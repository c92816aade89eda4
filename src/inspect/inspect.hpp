// What a point file's header declares about itself, condensed for the `info` report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "lasio/header.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {

struct HeaderSummary {
  std::string version;                 // "1.4"
  std::string system_identifier;       // trimmed; may be empty
  std::string generating_software;     // trimmed; may be empty
  std::optional<std::string> created;  // "2024-03-05"; none without a valid date
  std::optional<std::string> wkt;
  std::string wkt_record;           // where the WKT was read: "VLR 3", "EVLR 1"; empty without one
  size_t wkt_records = 0;           // WKT records with a text; only the first is read
  bool wkt_records_differ = false;  // another one's text is not the first's
  std::optional<std::string> vertical_name;
  uint64_t point_count = 0;
  std::array<double, 3> scale{};
  std::array<double, 3> offset{};
  std::array<double, 6> bounds{};  // min X, Y, Z, then max X, Y, Z
  bool epsg_found = false;
  uint16_t epsg_code = 0;  // 32767 means user-defined; meaningful when epsg_found
  uint16_t extra_bytes = 0;
  bool compressed = false;
  bool has_colour = false;
  bool has_gps_time = false;
  bool has_geotiff_keys = false;
  std::optional<VerticalDatum> vertical_datum;  // of the WKT, else of the vertical keys
  uint8_t point_format = 0;
};

// Reads only the header and its records; never fails.
HeaderSummary inspect_header(const LasHeader& header);

// The first quoted text of the summary's WKT (the CRS name).
std::optional<std::string> wkt_crs_name(const HeaderSummary& summary);

// The code of ProjectedCSTypeGeoKey (3072) stored in the key directory itself; none when
// the directory lacks it, keeps it elsewhere or is too short.
std::optional<uint16_t> projected_code_in_directory(const std::vector<uint8_t>& data);

}  // namespace ferlo
