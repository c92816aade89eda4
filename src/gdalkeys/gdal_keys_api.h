/* The plain C face of ferlo_gdal_keys, the one part of Ferlo that links GDAL: a module the
   library opens at run time, only when a command writes GeoTIFF keys made from a WKT, so that no
   other command pays for loading GDAL. Both sides include this header; a change to what crosses
   raises FERLO_GDAL_KEYS_ABI, and the library refuses a module of another one. */
#ifndef FERLO_GDAL_KEYS_API_H
#define FERLO_GDAL_KEYS_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FERLO_GDAL_KEYS_ABI 1

/* What GDAL made of one WKT; every pointer is the module's to free (ferlo_gdal_keys_free). */
typedef struct FerloGdalKeys {
  unsigned char* tiff; /* GDAL's one-pixel GeoTIFF with its key tags; null when it wrote none */
  size_t tiff_size;
  char* keys_wkt; /* GDAL's reading of those keys alone, as WKT2; null when it reads none */
  char* error;    /* GDAL's text of why it failed; null otherwise */
} FerloGdalKeys;

/* Results of ferlo_gdal_geokeys. */
#define FERLO_GDAL_KEYS_WRITTEN 0   /* tiff is set, keys_wkt where GDAL reads a system back */
#define FERLO_GDAL_KEYS_NONE 1      /* GDAL reads no system in the text, or its writer refuses it */
#define FERLO_GDAL_KEYS_FAILED (-1) /* GDAL itself failed; error says how */

typedef int (*FerloGdalKeysAbiFn)(void);
typedef int (*FerloGdalGeokeysFn)(const char* wkt, FerloGdalKeys* out);
typedef void (*FerloGdalKeysFreeFn)(FerloGdalKeys* out);

/* The module's exported names, looked up by the library. */
int ferlo_gdal_keys_abi(void);
int ferlo_gdal_geokeys(const char* wkt, FerloGdalKeys* out);
void ferlo_gdal_keys_free(FerloGdalKeys* out);

#ifdef __cplusplus
}
#endif

#endif
