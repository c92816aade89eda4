// Feeds arbitrary bytes to the coordinate-system record readers: the WKT and GeoTIFF key
// records of a header (and the merge's comparison of keys), the WKT text helpers, presets.tsv
// lines and PROJ-string checks.
//
// Input: byte 0 picks the mode.
//   0: the rest is a list of records (u16 record id selector, u8 VLR/EVLR, u16 length, data)
//      that become a header; every reader runs on it, and its CRS is then replaced.
//   1: the rest is text: the WKT helpers, the preset line parser, the PROJ-string rewrite
//      and the GeoTIFF key builder run on it.
//   2: the rest is a whole LAS/LAZ file whose header and records are read and inspected.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "crs/catalogue.hpp"
#include "crs/resolve.hpp"
#include "inspect/inspect.hpp"
#include "lasio/reader.hpp"
#include "merge/plan.hpp"
#include "vertical/crs_records.hpp"

namespace {

using namespace ferlo;

constexpr uint16_t kIds[] = {2111, 2112, 34735, 34736, 34737, 1, 22204};

void read_wkt(std::string_view wkt) {
  (void)first_quoted_text(wkt);
  const std::string h = horizontal_wkt(wkt);
  (void)vertical_kind_of_wkt(wkt);
  (void)vertical_crs_name_in_wkt(wkt);
  const std::string c = vertical_datum_wkt(wkt, VerticalDatum::Msl, "tgm2017");
  (void)vertical_kind_of_wkt(c);
  (void)horizontal_wkt(c);
  (void)h;
}

void read_header(const LasHeader& header) {
  const HeaderSummary s = inspect_header(header);
  (void)wkt_crs_name(s);
  const auto wkt = find_wkt_record(header);
  if (wkt) read_wkt(*wkt);
  if (auto found = find_geokeys(header)) {
    (void)vertical_kind_of_geokeys(*found);
    (void)vertical_name_in_geokeys(*found);
    (void)geokeys_crs_name(*found);
    (void)geokeys_agree(*found, *found);
  }
  auto keys = geokeys_from_proj("EPSG:32647", "+proj=utm +zone=47", s.wkt.value_or(""),
                                s.vertical_datum, s.vertical_name);
  (void)strip_crs_records(header, wkt, keys);
}

void fuzz_records(const uint8_t* p, size_t n) {
  LasHeader h;
  h.version_minor = 4;
  h.point_format = 0;
  h.record_length = 20;
  size_t at = 0;
  while (at + 5 <= n && h.vlrs.size() + h.evlrs.size() < 64) {
    Vlr v;
    v.user_id = "LASF_Projection";
    v.record_id = kIds[p[at] % std::size(kIds)];
    const bool extended = (p[at + 2] & 1) != 0;
    const size_t len = static_cast<size_t>(p[at + 3]) | static_cast<size_t>(p[at + 4]) << 8;
    at += 5;
    const size_t take = std::min(len, n - at);
    v.data.assign(p + at, p + at + take);
    at += take;
    (extended ? h.evlrs : h.vlrs).push_back(std::move(v));
  }
  read_header(h);
}

void fuzz_text(const uint8_t* p, size_t n) {
  const std::string text(reinterpret_cast<const char*>(p), n);
  read_wkt(text);
  const std::vector<std::string> words = split_query_words(text.substr(0, 64));
  for (const CrsEntry& e : parse_preset_lines(text)) (void)crs_entry_matches(words, e);
  (void)parse_province_line(text);
  (void)rewrite_proj_string(text);
  (void)fold_name(text);
  (void)similar_provinces(text, 8);
  (void)projected_code_in_directory(std::vector<uint8_t>(p, p + n));
  const size_t cut = n / 3;
  (void)geokeys_from_proj(text.substr(0, cut), text.substr(cut), text, VerticalDatum::Ellipsoidal,
                          text.substr(0, cut));
  // Resolution asks PROJ only for strings that passed every check.
  if (n < 512) (void)resolve_crs(text);
}

const std::string& scratch_path() {
  static const std::string path = "/tmp/ferlo_crs_fuzz_" + std::to_string(getpid()) + ".las";
  return path;
}

void fuzz_file(const uint8_t* p, size_t n) {
  const std::string& path = scratch_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(p, 1, n, f);
  std::fclose(f);
  auto header = read_las_header(path);
  if (header) read_header(*header);
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0:
      fuzz_records(data + 1, size - 1);
      break;
    case 1:
      fuzz_text(data + 1, size - 1);
      break;
    default:
      fuzz_file(data + 1, size - 1);
      break;
  }
  return 0;
}
