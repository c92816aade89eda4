#include "inspect/inspect.hpp"

#include <chrono>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "vertical/declared.hpp"

namespace ferlo {
namespace {

// A WKT record's text, invalid bytes replaced, without trailing NULs and blanks.
std::optional<std::string> lossy_wkt(const Vlr& v) {
  std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
  const std::string_view s = trim_wkt_text(text);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// "YYYY-MM-DD" from the year and the day of the year; none when they form no date.
std::optional<std::string> date_text(const std::optional<CreationDate>& d) {
  if (!d || d->day_of_year == 0) return std::nullopt;
  using namespace std::chrono;
  const year y{static_cast<int>(d->year)};
  const unsigned days_in_year = y.is_leap() ? 366 : 365;
  if (d->day_of_year > days_in_year || d->year > 9999) return std::nullopt;
  const year_month_day ymd{sys_days{y / January / 1} + days{d->day_of_year - 1}};
  return format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

bool format_has_colour(uint8_t f) {
  return f == 2 || f == 3 || f == 5 || f == 7 || f == 8 || f == 10;
}
bool format_has_gps_time(uint8_t f) { return f == 1 || (f >= 3 && f <= 10); }

}  // namespace

std::optional<uint16_t> projected_code_in_directory(const std::vector<uint8_t>& data) {
  if (data.size() < 8) return std::nullopt;
  const size_t declared = load_le<uint16_t>(data.data() + 6);
  const size_t whole = (data.size() - 8) / 8;
  for (size_t i = 0; i < declared && i < whole; ++i) {
    const uint8_t* e = data.data() + 8 + 8 * i;
    if (load_le<uint16_t>(e) == 3072 && load_le<uint16_t>(e + 2) == 0) {
      return load_le<uint16_t>(e + 6);
    }
  }
  return std::nullopt;
}

HeaderSummary inspect_header(const LasHeader& h) {
  HeaderSummary s;
  for (const auto* list : {&h.vlrs, &h.evlrs}) {
    for (size_t i = 0; i < list->size(); ++i) {
      const Vlr& v = (*list)[i];
      // Record 2111 is a math transform, not a coordinate system: it never names the CRS.
      if (v.record_id == kWktRecordId) {
        std::optional<std::string> text = lossy_wkt(v);
        if (!text) continue;
        ++s.wkt_records;
        if (!s.wkt) {
          s.wkt = std::move(text);
          s.wkt_record = format("{} {}", list == &h.vlrs ? "VLR" : "EVLR", i + 1);
        } else if (*text != *s.wkt) {
          s.wkt_records_differ = true;
        }
        continue;
      }
      if (is_geotiff_record_id(v.record_id)) s.has_geotiff_keys = true;
      if (v.record_id == kGeoKeyDirectoryRecordId && !s.epsg_found) {
        if (auto code = projected_code_in_directory(v.data)) {
          s.epsg_found = true;
          s.epsg_code = *code;
        }
      }
    }
  }
  s.version = format("{}.{}", h.version_major, h.version_minor);
  s.system_identifier = std::string(trim_unicode_white(h.system_identifier));
  s.generating_software = std::string(trim_unicode_white(h.generating_software));
  s.created = date_text(h.creation_date);
  s.point_count = h.point_count;
  const AxisTransforms& t = h.transforms;
  s.scale = {t.x_scale, t.y_scale, t.z_scale};
  s.offset = {t.x_offset, t.y_offset, t.z_offset};
  const Bounds& b = h.bounds;
  s.bounds = {b.min_x, b.min_y, b.min_z, b.max_x, b.max_y, b.max_z};
  s.extra_bytes = h.extra_bytes;
  s.compressed = h.compressed;
  s.point_format = h.point_format <= 10 ? h.point_format : 0;
  s.has_colour = format_has_colour(s.point_format);
  s.has_gps_time = format_has_gps_time(s.point_format);
  if (s.wkt) {
    // A third axis of ellipsoidal heights declares them as much as a vertical system does.
    if (const std::optional<DeclaredHeights> d = heights_declared_in_wkt(*s.wkt)) {
      s.vertical_datum = d->datum;
      s.vertical_name = d->name;
    }
  }
  // Heights the WKT does not declare may be declared by the vertical keys, as every pass
  // that converts heights reads them.
  if (!s.vertical_datum) {
    if (const std::optional<HeaderGeoKeys> keys = find_geokeys(h)) {
      s.vertical_datum = vertical_kind_of_geokeys(*keys);
      if (s.vertical_datum) s.vertical_name = vertical_name_in_geokeys(*keys);
    }
  }
  return s;
}

std::optional<std::string> wkt_crs_name(const HeaderSummary& summary) {
  if (!summary.wkt) return std::nullopt;
  return first_quoted_text(*summary.wkt);
}

}  // namespace ferlo
