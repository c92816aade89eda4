// ferlo_gdal_keys: GDAL's GeoTIFF writer and reader behind three plain C functions. The
// library opens this module at run time (vertical/wkt_geokeys.cpp); nothing else links GDAL.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_frmts.h>
#include <ogr_srs_api.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "gdalkeys/gdal_keys_api.h"

namespace {

// GDAL once per process: its GeoTIFF driver alone, no side files beside the files in memory,
// and its messages never printed (each call hands GDAL's text back in its result).
void init_gdal() {
  static std::once_flag once;
  std::call_once(once, [] {
    CPLSetErrorHandler(CPLQuietErrorHandler);
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    GDALRegister_GTiff();
  });
}

// GDAL's messages silenced on this thread while it lives.
class QuietGdal {
 public:
  QuietGdal() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietGdal() { CPLPopErrorHandler(); }
  QuietGdal(const QuietGdal&) = delete;
  QuietGdal& operator=(const QuietGdal&) = delete;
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

// A file in GDAL's memory file system, removed when it goes.
class MemFile {
 public:
  MemFile() {
    static std::atomic<unsigned long long> counter{0};
    path_ = "/vsimem/ferlo_geokeys_" + std::to_string(counter.fetch_add(1)) + ".tif";
  }
  ~MemFile() { VSIUnlink(path_.c_str()); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

char* copy_text(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out != nullptr) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// FAILED with `what` and GDAL's last message.
int failed(FerloGdalKeys* out, const char* what) {
  std::string text = what;
  const char* msg = CPLGetLastErrorMsg();
  if (msg != nullptr && *msg != '\0') text += std::string(": ") + msg;
  out->error = copy_text(text);
  return FERLO_GDAL_KEYS_FAILED;
}

// The system as GDAL reads it from a WKT (WKT1, WKT2 or ESRI's); null when it reads none.
OGRSpatialReferenceH srs_of_text(const char* text) {
  OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
  if (s == nullptr) return nullptr;
  char* cursor = const_cast<char*>(text);  // GDAL moves a pointer, never writes
  if (OSRImportFromWkt(s, &cursor) != OGRERR_NONE) {
    OSRRelease(s);
    return nullptr;
  }
  return s;
}

// GDAL's reading of the keys of the file alone (not of any side file), as WKT2 into `wkt_out`
// (null when it reads no system from them); false when GDAL cannot open the file at all.
bool keys_read_back(const char* path, char** wkt_out) {
  const char* const options[] = {"GEOREF_SOURCES=INTERNAL", nullptr};
  const char* const drivers[] = {"GTiff", nullptr};
  GDALDatasetH back =
      GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, options, nullptr);
  if (back == nullptr) return false;
  OGRSpatialReferenceH read = GDALGetSpatialRef(back);
  char* wkt = nullptr;
  // WKT2 keeps a datum shift the keys carry as the bound system PROJ reads it as.
  const char* const format[] = {"FORMAT=WKT2_2019", nullptr};
  if (read != nullptr && OSRExportToWktEx(read, &wkt, format) != OGRERR_NONE) {
    CPLFree(wkt);
    wkt = nullptr;
  }
  GDALClose(back);
  if (wkt != nullptr) *wkt_out = copy_text(wkt);
  CPLFree(wkt);
  return true;
}

int make_keys(const char* wkt, FerloGdalKeys* out) {
  init_gdal();
  QuietGdal quiet;
  Srs srs(srs_of_text(wkt));
  if (srs.h == nullptr) return FERLO_GDAL_KEYS_NONE;
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  if (driver == nullptr) return failed(out, "GDAL has no GeoTIFF driver");

  MemFile file;
  CPLErrorReset();
  {
    GDALDatasetH ds = GDALCreate(driver, file.path(), 1, 1, 1, GDT_Byte, nullptr);
    if (ds == nullptr) return failed(out, "GDAL could not make a GeoTIFF");
    const CPLErr set = GDALSetSpatialRef(ds, srs.h);
    GDALClose(ds);
    if (set != CE_None) return FERLO_GDAL_KEYS_NONE;
  }
  vsi_l_offset size = 0;
  const GByte* bytes = VSIGetMemFileBuffer(file.path(), &size, FALSE);
  if (bytes == nullptr || size == 0) return failed(out, "GDAL wrote no GeoTIFF");
  out->tiff = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
  if (out->tiff == nullptr) return failed(out, "no memory for GDAL's GeoTIFF");
  std::memcpy(out->tiff, bytes, static_cast<size_t>(size));
  out->tiff_size = static_cast<size_t>(size);
  if (!keys_read_back(file.path(), &out->keys_wkt)) {
    return failed(out, "GDAL could not read its GeoTIFF");
  }
  return FERLO_GDAL_KEYS_WRITTEN;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ferlo_gdal_keys_abi(void) { return FERLO_GDAL_KEYS_ABI; }

__attribute__((visibility("default"))) int ferlo_gdal_geokeys(const char* wkt, FerloGdalKeys* out) {
  if (wkt == nullptr || out == nullptr) return FERLO_GDAL_KEYS_NONE;
  *out = FerloGdalKeys{};
  try {
    return make_keys(wkt, out);
  } catch (...) {  // nothing thrown crosses into the library
    ferlo_gdal_keys_free(out);
    out->error = copy_text("GDAL's GeoTIFF keys failed");
    return FERLO_GDAL_KEYS_FAILED;
  }
}

__attribute__((visibility("default"))) void ferlo_gdal_keys_free(FerloGdalKeys* out) {
  if (out == nullptr) return;
  std::free(out->tiff);
  std::free(out->keys_wkt);
  std::free(out->error);
  *out = FerloGdalKeys{};
}

}  // extern "C"
