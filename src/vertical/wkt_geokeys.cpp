#include "vertical/wkt_geokeys.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cmath>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "crs/proj_context.hpp"
#include "gdalkeys/gdal_keys_api.h"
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

// The GDAL module, opened on the first call that needs it and kept for the process; the
// functions, or the text of why it could not be opened.
struct GdalModule {
  FerloGdalGeokeysFn geokeys = nullptr;
  FerloGdalKeysFreeFn release = nullptr;
  std::string error;
};

// The folder of the running program: a program moved away from its build folder finds the
// module beside it.
std::filesystem::path program_folder() {
#ifdef _WIN32
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  if (n == 0 || n >= 32768) return {};
  return std::filesystem::path(std::wstring(path, n)).parent_path();
#else
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
#endif
}

// Where the module is looked for: beside the program, then where the build made it (the
// programs, test programs and benchmarks of a build folder run from anywhere).
std::vector<std::filesystem::path> module_places() {
  std::vector<std::filesystem::path> places;
  if (const auto folder = program_folder(); !folder.empty()) {
    places.push_back(folder / FERLO_GDAL_KEYS_FILE_NAME);
  }
  const std::filesystem::path built(FERLO_GDAL_KEYS_BUILD_PATH);
  if (places.empty() || places.front() != built) places.push_back(built);
  return places;
}

#ifdef _WIN32
void* open_library(const std::filesystem::path& p, std::string& why) {
  HMODULE m = LoadLibraryW(p.c_str());
  if (m == nullptr) why = format("error {}", GetLastError());
  return reinterpret_cast<void*>(m);
}
void* symbol(void* lib, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
#else
void* open_library(const std::filesystem::path& p, std::string& why) {
  // Not RTLD_DEEPBIND, though it would spare part of the symbol look-ups (the load is most of
  // a small run's time): it would bind GDAL to libc's own copies of variables the program has
  // copied into itself (__libc_single_threaded, stdout), and the sanitizers refuse it.
  void* lib = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* e = dlerror();
    why = e != nullptr ? e : "unknown error";
    // dlerror names the file first; the list names it already.
    if (const std::string named = p.string() + ": "; why.rfind(named, 0) == 0) {
      why.erase(0, named.size());
    }
  }
  return lib;
}
void* symbol(void* lib, const char* name) { return dlsym(lib, name); }
#endif

GdalModule open_module() {
  GdalModule m;
  std::string tried;
  for (const auto& place : module_places()) {
    std::error_code ec;
    if (!std::filesystem::exists(place, ec)) {
      tried += format("\n  {}: not there", place.string());
      continue;
    }
    std::string why;
    void* lib = open_library(place, why);
    if (lib == nullptr) {
      tried += format("\n  {}: {}", place.string(), why);
      continue;
    }
    const auto abi = reinterpret_cast<FerloGdalKeysAbiFn>(symbol(lib, "ferlo_gdal_keys_abi"));
    m.geokeys = reinterpret_cast<FerloGdalGeokeysFn>(symbol(lib, "ferlo_gdal_geokeys"));
    m.release = reinterpret_cast<FerloGdalKeysFreeFn>(symbol(lib, "ferlo_gdal_keys_free"));
    if (abi != nullptr && abi() == FERLO_GDAL_KEYS_ABI && m.geokeys != nullptr &&
        m.release != nullptr) {
      return m;  // kept open for the process
    }
    tried += format("\n  {}: a module of another version of this program", place.string());
    m = GdalModule{};
  }
  m.error = format(
      "the GeoTIFF keys of this WKT are made by GDAL, through {} beside the program, and it "
      "could not be loaded (is GDAL installed?):{}",
      FERLO_GDAL_KEYS_FILE_NAME, tried);
  return m;
}

const GdalModule& gdal_module() {
  static std::once_flag once;
  static GdalModule m;
  std::call_once(once, [] { m = open_module(); });
  return m;
}

// What the module made of one WKT, freed by the module when it goes.
class ModuleKeys {
 public:
  explicit ModuleKeys(const GdalModule& m) : m_(m) {}
  ~ModuleKeys() { m_.release(&keys_); }
  ModuleKeys(const ModuleKeys&) = delete;
  ModuleKeys& operator=(const ModuleKeys&) = delete;
  FerloGdalKeys* get() { return &keys_; }
  const FerloGdalKeys& operator*() const { return keys_; }

 private:
  const GdalModule& m_;
  FerloGdalKeys keys_{};
};

// Whether the system GDAL reads from the file's keys puts every place where the WKT does, both
// taken to WGS 84 by PROJ on this thread's context.
bool places_agree(const std::string& wkt, const std::string& keys_wkt,
                  const std::vector<std::pair<double, double>>& places) {
  const auto a = places_on_wgs84(wkt, places);
  const auto b = places_on_wgs84(keys_wkt, places);
  if (!a || !b) return false;
  size_t compared = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    const auto [lon_a, lat_a] = (*a)[i];
    const auto [lon_b, lat_b] = (*b)[i];
    const bool fa = std::isfinite(lon_a), fb = std::isfinite(lon_b);
    if (fa != fb) return false;
    if (!fa) continue;
    const double north = (lat_a - lat_b) * kMetresPerDegree;
    const double east = std::remainder(lon_a - lon_b, 360.0) * kMetresPerDegree *
                        std::cos(lat_a * std::numbers::pi / 180);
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

// The keys in GDAL's GeoTIFF; none when it holds none, or none that read.
Result<std::optional<GeoKeyDirectory>> keys_in_tiff(const unsigned char* bytes, size_t size) {
  auto reader = TiffReader::open_memory(bytes, size);
  if (!reader) return make_error(format("reading GDAL's GeoTIFF: {}", reader.error()));
  const auto words = tiff_geokey_directory(reader->get());
  if (!words) return std::optional<GeoKeyDirectory>();
  const std::vector<double> doubles =
      tiff_tag_doubles(reader->get(), kDoubleParamsTag).value_or(std::vector<double>());
  const std::string ascii = tiff_tag_text(reader->get(), kAsciiParamsTag).value_or(std::string());
  return directory_of(*words, doubles, ascii);
}

}  // namespace

bool geokeys_state_their_system(const GeoKeyDirectory& keys) {
  std::optional<uint16_t> model;
  for (const GeoKey& k : keys.keys) {
    if (k.id == kModelTypeKey && k.location == 0) model = k.value;
  }
  if (!model || (*model != kModelProjected && *model != kModelGeographic)) return false;
  return keys.ascii.find("ESRI PE String") == std::string::npos;
}

Result<std::optional<GdalGeoKeys>> gdal_geokeys_of_wkt(std::string_view wkt) {
  const GdalModule& m = gdal_module();
  if (m.geokeys == nullptr) return make_error(m.error);
  const std::string horizontal = horizontal_wkt(wkt);
  ModuleKeys made(m);
  const int result = m.geokeys(horizontal.c_str(), made.get());
  if (result == FERLO_GDAL_KEYS_FAILED) {
    return make_error((*made).error != nullptr ? (*made).error : "GDAL failed");
  }
  // No system GDAL can read, or one its writer refuses.
  if (result != FERLO_GDAL_KEYS_WRITTEN || (*made).tiff == nullptr) {
    return std::optional<GdalGeoKeys>();
  }
  FERLO_ASSIGN(std::optional<GeoKeyDirectory> d, keys_in_tiff((*made).tiff, (*made).tiff_size));
  if (!d) return std::optional<GdalGeoKeys>();
  GdalGeoKeys out;
  out.keys = std::move(*d);
  if ((*made).keys_wkt != nullptr) out.read_back = (*made).keys_wkt;
  return std::optional<GdalGeoKeys>(std::move(out));
}

Result<std::optional<GeoKeyDirectory>> horizontal_geokeys_of_wkt(
    std::string_view wkt, const std::vector<std::pair<double, double>>& places) {
  FERLO_ASSIGN(std::optional<GdalGeoKeys> made, gdal_geokeys_of_wkt(wkt));
  if (!made || !geokeys_state_their_system(made->keys) || made->read_back.empty()) {
    return std::optional<GeoKeyDirectory>();
  }
  const std::vector<std::pair<double, double>> at =
      places.empty() ? std::vector<std::pair<double, double>>{{0.0, 0.0}} : places;
  if (!places_agree(horizontal_wkt(wkt), made->read_back, at)) {
    return std::optional<GeoKeyDirectory>();
  }
  return std::optional<GeoKeyDirectory>(std::move(made->keys));
}

}  // namespace ferlo
