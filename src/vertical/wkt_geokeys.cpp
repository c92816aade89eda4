#include "vertical/wkt_geokeys.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_frmts.h>
#include <ogr_srs_api.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>

#include "base/text.hpp"
#include "tiff/tiff_file.hpp"

namespace ferlo {
namespace {

constexpr uint32_t kDoubleParamsTag = 34736;
constexpr uint32_t kAsciiParamsTag = 34737;
constexpr uint16_t kModelTypeKey = 1024;
constexpr uint16_t kModelProjected = 1;
constexpr uint16_t kModelGeographic = 2;
constexpr uint16_t kFirstVerticalKey = 4096;
constexpr uint16_t kLastVerticalKey = 4099;
// How far the keys may put a place from where the WKT puts it.
constexpr double kToleranceMetres = 0.001;
constexpr double kMetresPerDegree = 111320.0;

// GDAL once per process: its GeoTIFF driver alone, no side files beside the files in memory,
// and its messages never printed (each call takes GDAL's text into its own result).
void init_gdal() {
  static std::once_flag once;
  std::call_once(once, [] {
    CPLSetErrorHandler(CPLQuietErrorHandler);
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    GDALRegister_GTiff();
  });
}

// GDAL's messages silenced on this thread while it lives; GDAL's last error text on request.
class QuietGdal {
 public:
  QuietGdal() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietGdal() { CPLPopErrorHandler(); }
  QuietGdal(const QuietGdal&) = delete;
  QuietGdal& operator=(const QuietGdal&) = delete;

  static std::string text(std::string_view what) {
    const char* msg = CPLGetLastErrorMsg();
    if (msg == nullptr || *msg == '\0') return std::string(what);
    return format("{}: {}", what, msg);
  }
};

struct Srs {
  OGRSpatialReferenceH h = nullptr;
  explicit Srs(OGRSpatialReferenceH s) : h(s) {}
  ~Srs() {
    if (h != nullptr) OSRRelease(h);
  }
  Srs(const Srs&) = delete;
  Srs& operator=(const Srs&) = delete;
};

struct Transform {
  OGRCoordinateTransformationH h = nullptr;
  explicit Transform(OGRCoordinateTransformationH t) : h(t) {}
  ~Transform() {
    if (h != nullptr) OCTDestroyCoordinateTransformation(h);
  }
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;
};

// A file in GDAL's memory file system, removed when it goes.
class MemFile {
 public:
  MemFile() {
    static std::atomic<uint64_t> counter{0};
    path_ = format("/vsimem/ferlo_geokeys_{}.tif", counter.fetch_add(1));
  }
  ~MemFile() { VSIUnlink(path_.c_str()); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The system as GDAL reads it from a WKT (WKT1, WKT2 or ESRI's), longitude before latitude
// whatever its axes say; null when GDAL reads none.
OGRSpatialReferenceH srs_of_text(const std::string& text) {
  OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
  if (s == nullptr) return nullptr;
  char* cursor = const_cast<char*>(text.c_str());  // GDAL moves a pointer, never writes
  if (OSRImportFromWkt(s, &cursor) != OGRERR_NONE) {
    OSRRelease(s);
    return nullptr;
  }
  OSRSetAxisMappingStrategy(s, OAMS_TRADITIONAL_GIS_ORDER);
  return s;
}

// The places as longitude and latitude on WGS 84, as PROJ takes them there from the system;
// a place it cannot take is left as infinity.
std::vector<std::pair<double, double>> on_wgs84(OGRSpatialReferenceH from,
                                                const std::vector<std::pair<double, double>>& xy) {
  std::vector<std::pair<double, double>> out(xy.size(), {INFINITY, INFINITY});
  Srs wgs84(OSRNewSpatialReference(nullptr));
  if (wgs84.h == nullptr || OSRImportFromEPSG(wgs84.h, 4326) != OGRERR_NONE) return out;
  OSRSetAxisMappingStrategy(wgs84.h, OAMS_TRADITIONAL_GIS_ORDER);
  Transform t(OCTNewCoordinateTransformation(from, wgs84.h));
  if (t.h == nullptr) return out;
  for (size_t i = 0; i < xy.size(); ++i) {
    double x = xy[i].first, y = xy[i].second, z = 0;
    if (OCTTransform(t.h, 1, &x, &y, &z) && std::isfinite(x) && std::isfinite(y)) out[i] = {x, y};
  }
  return out;
}

// Whether the system GDAL reads from the file's keys puts every place where the WKT does.
bool places_agree(OGRSpatialReferenceH wkt_srs, OGRSpatialReferenceH keys_srs,
                  const std::vector<std::pair<double, double>>& places) {
  const auto a = on_wgs84(wkt_srs, places);
  const auto b = on_wgs84(keys_srs, places);
  size_t compared = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    const bool fa = std::isfinite(a[i].first), fb = std::isfinite(b[i].first);
    if (fa != fb) return false;
    if (!fa) continue;
    const double north = (a[i].second - b[i].second) * kMetresPerDegree;
    const double east = std::remainder(a[i].first - b[i].first, 360.0) * kMetresPerDegree *
                        std::cos(a[i].second * std::numbers::pi / 180);
    if (!(std::hypot(north, east) <= kToleranceMetres)) return false;
    ++compared;
  }
  return compared > 0;
}

// The key directory GDAL wrote, its doubles and its text, as one GeoKeyDirectory without
// vertical keys; none when a key points outside its values.
std::optional<GeoKeyDirectory> directory_of(const std::vector<uint16_t>& words,
                                            const std::vector<double>& doubles,
                                            const std::string& ascii) {
  if (words.size() < 4) return std::nullopt;
  GeoKeyDirectory d;
  d.doubles = doubles;
  d.ascii = ascii;
  const size_t n = words[3];
  if (words.size() < 4 + 4 * n) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    const GeoKey k{words[4 + 4 * i], words[5 + 4 * i], words[6 + 4 * i], words[7 + 4 * i]};
    if (k.location == kDoubleParamsTag && size_t{k.value} + k.count > doubles.size()) {
      return std::nullopt;
    }
    if (k.location == kAsciiParamsTag && size_t{k.value} + k.count > ascii.size()) {
      return std::nullopt;
    }
    if (k.location != 0 && k.location != kDoubleParamsTag && k.location != kAsciiParamsTag) {
      return std::nullopt;
    }
    if (k.id >= kFirstVerticalKey && k.id <= kLastVerticalKey) continue;
    d.keys.push_back(k);
  }
  return d;
}

}  // namespace

Result<std::optional<GeoKeyDirectory>> horizontal_geokeys_of_wkt(
    std::string_view wkt, const std::vector<std::pair<double, double>>& places) {
  init_gdal();
  QuietGdal quiet;
  Srs srs(srs_of_text(horizontal_wkt(wkt)));
  if (srs.h == nullptr) return std::optional<GeoKeyDirectory>();  // no system GDAL can read
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  if (driver == nullptr) return make_error("GDAL has no GeoTIFF driver");

  MemFile file;
  CPLErrorReset();
  {
    GDALDatasetH ds = GDALCreate(driver, file.path(), 1, 1, 1, GDT_Byte, nullptr);
    if (ds == nullptr) return make_error(QuietGdal::text("GDAL could not make a GeoTIFF"));
    const CPLErr set = GDALSetSpatialRef(ds, srs.h);
    GDALClose(ds);
    // A system GDAL's writer refuses has no keys.
    if (set != CE_None) return std::optional<GeoKeyDirectory>();
  }

  vsi_l_offset size = 0;
  const GByte* bytes = VSIGetMemFileBuffer(file.path(), &size, FALSE);
  if (bytes == nullptr || size == 0) return make_error(QuietGdal::text("GDAL wrote no GeoTIFF"));
  auto reader = TiffReader::open_memory(bytes, static_cast<size_t>(size));
  if (!reader) return make_error(format("reading GDAL's GeoTIFF: {}", reader.error()));
  const auto words = tiff_geokey_directory(reader->get());
  if (!words) return std::optional<GeoKeyDirectory>();  // GDAL wrote no keys
  const std::vector<double> doubles =
      tiff_tag_doubles(reader->get(), kDoubleParamsTag).value_or(std::vector<double>());
  const std::string ascii = tiff_tag_text(reader->get(), kAsciiParamsTag).value_or(std::string());
  auto d = directory_of(*words, doubles, ascii);
  if (!d) return std::optional<GeoKeyDirectory>();
  // Keys that say the system in their own terms: a projected or geographic model. For a
  // projection GeoTIFF has no keys for, GDAL writes a user-defined model and hides the whole
  // system in a citation only GDAL reads back.
  const auto model = geokey_short_value(*words, kModelTypeKey);
  if (!model || (*model != kModelProjected && *model != kModelGeographic)) {
    return std::optional<GeoKeyDirectory>();
  }
  if (ascii.find("ESRI PE String") != std::string::npos) return std::optional<GeoKeyDirectory>();

  // GDAL's own reading of the keys, from the keys alone.
  const char* const options[] = {"GEOREF_SOURCES=INTERNAL", nullptr};
  const char* const drivers[] = {"GTiff", nullptr};
  GDALDatasetH back =
      GDALOpenEx(file.path(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, options, nullptr);
  if (back == nullptr) return make_error(QuietGdal::text("GDAL could not read its GeoTIFF"));
  OGRSpatialReferenceH read = GDALGetSpatialRef(back);
  Srs decoded(read != nullptr ? OSRClone(read) : nullptr);
  GDALClose(back);
  if (decoded.h == nullptr) return std::optional<GeoKeyDirectory>();
  OSRSetAxisMappingStrategy(decoded.h, OAMS_TRADITIONAL_GIS_ORDER);
  const std::vector<std::pair<double, double>> at =
      places.empty() ? std::vector<std::pair<double, double>>{{0.0, 0.0}} : places;
  if (!places_agree(srs.h, decoded.h, at)) return std::optional<GeoKeyDirectory>();
  return d;
}

}  // namespace ferlo
