// The coordinate-system records of a LAS header: the OGC WKT record and the GeoTIFF key
// records, read, dropped and written; and the texts of a declared vertical datum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "crs/proj_context.hpp"
#include "lasio/header.hpp"

namespace ferlo {

// Heights above the geoid (orthometric) or above the WGS 84 ellipsoid.
enum class VerticalDatum { Msl, Ellipsoidal };

// Record ids of the CRS records (user id "LASF_Projection").
inline constexpr uint16_t kWktMathTransformRecordId = 2111;  // read past and dropped
inline constexpr uint16_t kWktRecordId = 2112;
inline constexpr uint16_t kGeoKeyDirectoryRecordId = 34735;
inline constexpr uint16_t kGeoDoubleParamsRecordId = 34736;
inline constexpr uint16_t kGeoAsciiParamsRecordId = 34737;

// True for the five record ids above.
bool is_crs_record_id(uint16_t record_id);
// True for 34735, 34736 and 34737.
bool is_geotiff_record_id(uint16_t record_id);

// One GeoTIFF key: location 0 holds the value itself; 34736 indexes the double values;
// 34737 gives the offset of its text in the ASCII values (count: length plus the "|").
struct GeoKey {
  uint16_t id = 0;
  uint16_t location = 0;
  uint16_t count = 1;
  uint16_t value = 0;
};

// The payloads of the three GeoTIFF records, built together.
struct GeoKeyDirectory {
  std::vector<GeoKey> keys;  // sorted by id once finished
  std::vector<double> doubles;
  std::string ascii;
};

// The bytes of each record: the key directory (u16 words: 1, 1, 0, key count, then four
// words per key), the f64 values, the ASCII text.
std::vector<uint8_t> geokey_directory_bytes(const GeoKeyDirectory& d);
std::vector<uint8_t> geokey_double_bytes(const GeoKeyDirectory& d);

// ---- Readers: never fail; what they cannot find or decode is none.

// A record's text without the NULs and white space around it (writers pad with both);
// empty when nothing else is left.
std::string_view trim_wkt_text(std::string_view text);

// The first WKT record (id 2112, whatever its user id) among the VLRs, else the EVLRs,
// that is valid UTF-8 and not empty once trailing NULs and surrounding white space go.
std::optional<std::string> find_wkt_record(const LasHeader& header);

// Where the WKT that find_wkt_record reads lies: its record by place ("VLR 3", "EVLR 1",
// counted from 1 in its list), the record's bytes, and how many WKT records of the header hold
// a text it could have read (the first is the one read; what the others declare is not).
struct WktRecordPlace {
  std::string record;
  size_t bytes = 0;
  size_t with_text = 0;
  // Of the others, those whose text is not the first's: a copy (as liblas writes beside the
  // LASF_Projection record) declares nothing else.
  size_t differing = 0;
};
std::optional<WktRecordPlace> find_wkt_record_place(const LasHeader& header);

// The text between the first double quote and the next one.
std::optional<std::string> first_quoted_text(std::string_view text);

// The horizontal part of a compound WKT (the PROJCS, GEOGCS or GEOCCS element of a WKT1
// COMPD_CS; the BOUNDCRS, PROJCRS, GEOGCRS or GEODCRS element of a WKT2 COMPOUNDCRS); any
// other text comes back trimmed.
std::string horizontal_wkt(std::string_view wkt);

// The quoted name of the VERT_CS (else VERTCRS) element, trimmed; none when empty.
std::optional<std::string> vertical_crs_name_in_wkt(std::string_view wkt);

// The vertical datum of a WKT's vertical element (VERT_CS or VERTCRS with its datum):
// ellipsoidal when that element names an ellipsoid, else msl; none without such element.
std::optional<VerticalDatum> vertical_kind_of_wkt(std::string_view wkt);

// One GeoTIFF key of a header with what it points at: the value itself (location 0), the
// doubles it indexes (34736) or its text without the closing "|" (34737). A key whose values
// lie outside their record, or in a place these records do not have, keeps its raw fourth
// field as `value`.
struct GeoKeyValue {
  uint16_t id = 0;
  uint16_t location = 0;
  uint16_t value = 0;  // 0 for a key whose doubles or text were found
  std::vector<double> doubles;
  std::string text;
  bool operator==(const GeoKeyValue&) const = default;
};

// The GeoTIFF keys a header declares, and the records they were read from.
struct HeaderGeoKeys {
  std::vector<GeoKeyValue> keys;  // sorted by id (directory order among equal ids)
  std::vector<Vlr> records;       // the key directory, then the doubles and ASCII records found
};

// The first key directory (id 34735, whatever its user id) among the VLRs, else the EVLRs,
// with the first doubles (34736) and ASCII (34737) records found the same way; none without a
// directory or when it holds no whole key. A directory that declares more keys than it holds
// gives the keys it holds.
std::optional<HeaderGeoKeys> find_geokeys(const LasHeader& header);

// The key with that id, if the keys have it.
const GeoKeyValue* find_geokey(const HeaderGeoKeys& keys, uint16_t id);

// The vertical datum the keys declare (VerticalCSTypeGeoKey 4096 or VerticalDatumGeoKey 4098):
// ellipsoidal for a vertical CS code of GeoTIFF 1.0's ellipsoidal range (5000 to 5033) or a
// vertical citation that names an ellipsoid, else msl; none when neither key is there.
std::optional<VerticalDatum> vertical_kind_of_geokeys(const HeaderGeoKeys& keys);

// The vertical citation (VerticalCitationGeoKey 4097), trimmed; without one, or where it names
// another system than the VerticalCSType code (vertical_keys_conflict), the name of the system
// that code names in PROJ's database; none when neither says a name.
std::optional<std::string> vertical_name_in_geokeys(const HeaderGeoKeys& keys);

// Vertical keys whose citation names another system than their VerticalCSType code does in
// PROJ's database (a citation that holds the code's system's name agrees with it). The code is
// what GeoTIFF readers resolve, so it is the one kept: vertical_name_in_geokeys names the code's
// system, and a run that carries the keys writes that name as their citation.
struct VerticalKeysConflict {
  uint16_t code = 0;
  std::string code_name;  // the name of the code's system
  std::string citation;
};
std::optional<VerticalKeysConflict> vertical_keys_conflict(const HeaderGeoKeys& keys);

// The keys with their vertical citation naming the system their code names, as a run that
// carries conflicting keys writes them.
HeaderGeoKeys keys_citing_their_code(HeaderGeoKeys keys, const VerticalKeysConflict& conflict);

// "  WARNING: the input's vertical keys disagree: VerticalCSType {} is {}, but their citation
// says "{}"; {} is kept (readers resolve the code), and the output names it alone".
std::string vertical_keys_conflict_warning(const VerticalKeysConflict& conflict);

// Whether a WKT is WKT2 (ISO 19162: COMPOUNDCRS, PROJCRS, GEOGCRS, VERTCRS and the like)
// rather than the WKT1 that LAS files usually carry.
bool wkt_is_wkt2(std::string_view wkt);

// ---- Builders.

// "WGS 84 ellipsoidal height", "TGM2017 height", "Orthometric height ({})" or
// "Orthometric height".
std::string vertical_crs_label(VerticalDatum datum, std::optional<std::string_view> vertical_name);

// A compound WKT of the horizontal part of `wkt` and a vertical CRS for the datum: a WKT1
// COMPD_CS with a VERT_CS, or, when the horizontal part is WKT2, a COMPOUNDCRS with a VERTCRS.
// A horizontal part with a third axis of ellipsoidal heights goes in in its 2D form; a WKT
// without a horizontal part (a vertical system alone) gives the vertical CRS alone.
// Its heights are in `unit`, metres without one, with the unit's EPSG code where it has one.
// `crs_name`, where given, names the vertical CRS in place of the datum's label (the name
// another record of the file already gives it).
std::string vertical_datum_wkt(std::string_view wkt, VerticalDatum datum,
                               std::optional<std::string_view> vertical_name,
                               const std::optional<LengthUnit>& unit = std::nullopt,
                               std::optional<std::string_view> crs_name = std::nullopt);

// `composed`, a WKT made from `from` (a record's WKT), when PROJ reads it back as a system;
// else a refusal naming PROJ's reason, for a run that then writes nothing. A `from` that PROJ
// cannot read either is the file's own text, and what was made of it passes as it is.
Result<std::string> readable_wkt(std::string composed, std::string_view from);

// True when one of the white-space-separated tokens equals `token`.
bool proj_has_token(std::string_view proj, std::string_view token);
// The first token beginning "+{name}=" decides: the rest read as a decimal, or none.
std::optional<double> proj_param_value(std::string_view proj, std::string_view name);

// The GeoTIFF keys describing a system: an EPSG code from the label, else a transverse
// Mercator, UTM or Lambert conformal conic (one or two standard parallels) from the PROJ
// string, in its map unit (metre, foot or US survey foot), with the vertical keys of `datum`
// (heights in `height_unit`, metres without one, with that unit's code). None for a system
// these keys cannot describe exactly: no keys are better than keys for another system.
std::optional<GeoKeyDirectory> geokeys_from_proj(
    std::string_view label, std::string_view proj, std::string_view crs_name,
    std::optional<VerticalDatum> datum, std::optional<std::string_view> vertical_name,
    const std::optional<LengthUnit>& height_unit = std::nullopt);

// The GeoTIFF keys of a WKT: the keys GDAL's GeoTIFF writer gives its horizontal part (when
// they put each of `places`, x and y in that system, where the WKT does), with the vertical keys
// of `datum` (heights in `height_unit`, metres without one). None when keys cannot say the
// horizontal system: keys of another system would put the cloud elsewhere in every reader that
// takes them. An error only when GDAL itself fails.
Result<std::optional<GeoKeyDirectory>> geokeys_from_wkt(
    std::string_view wkt, const std::vector<std::pair<double, double>>& places,
    std::optional<VerticalDatum> datum, std::optional<std::string_view> vertical_name,
    const std::optional<LengthUnit>& height_unit = std::nullopt);

// The header with every CRS record (VLR or EVLR) removed and the given ones appended, in
// the order WKT, key directory, doubles, ASCII; checked as the writer checks a header.
Result<LasHeader> strip_crs_records(const LasHeader& header, const std::optional<std::string>& wkt,
                                    const std::optional<GeoKeyDirectory>& keys);

// A header declaring the target system (and vertical datum, its heights in `height_unit`,
// metres without one) with new transforms.
Result<LasHeader> set_header_crs(const LasHeader& header,
                                 const std::optional<std::string>& target_wkt,
                                 std::optional<std::string_view> vertical_name,
                                 std::string_view target_proj, std::string_view target_name,
                                 std::string_view target_label, std::optional<VerticalDatum> datum,
                                 const AxisTransforms& transforms,
                                 const std::optional<LengthUnit>& height_unit = std::nullopt);

// ---- The heights' own record.

// The vertical CRS element of a WKT (VERT_CS, VERTCRS or VERTICALCRS, through its closing
// bracket); none without one, or when it never closes.
std::optional<std::string> vertical_wkt_element(std::string_view wkt);

// A compound WKT of the horizontal part of `wkt` (2D, as vertical_datum_wkt makes it) and
// `vertical`, a vertical CRS element kept exactly as it is (its name, datum, unit and codes);
// `vertical` alone when `wkt` has no horizontal part; none when the two are not of one WKT
// form (WKT1's VERT_CS beside a WKT1 horizontal part, else WKT2's).
std::optional<std::string> compound_wkt_with_vertical(std::string_view wkt,
                                                      std::string_view vertical);

// A compound WKT of the horizontal part of `wkt` (2D, as vertical_datum_wkt makes it) and a
// vertical CRS named "unknown" whose datum is "unknown", its heights in `unit` (that vertical
// CRS alone without a horizontal part): it states the unit of the heights and claims no datum
// (vertical_kind_of_wkt reads none from it).
std::string unknown_datum_wkt(std::string_view wkt, const LengthUnit& unit);

// The vertical GeoTIFF keys alone: those geokeys_from_proj adds for a datum; without a datum,
// VerticalUnitsGeoKey alone (the heights' unit, no datum claimed); none without either.
std::optional<GeoKeyDirectory> vertical_geokeys(std::optional<VerticalDatum> datum,
                                                std::optional<std::string_view> vertical_name,
                                                const std::optional<LengthUnit>& unit);

// The vertical keys (4096 to 4099) of a header's GeoTIFF keys as they are, codes and citation
// alike, for a run that carries the heights untouched; none where they declare no vertical
// system (neither VerticalCSType nor VerticalDatum).
std::optional<GeoKeyDirectory> carried_vertical_geokeys(const HeaderGeoKeys& keys);

// The vertical CRS element of the system the keys' VerticalCSType code names in PROJ's
// database, in WKT1 or WKT2, its heights in the unit of the keys' VerticalUnits where that is
// another (the code's own identifier then goes: it names the system in its own unit); none for
// a user-defined code or one PROJ does not hold.
std::optional<std::string> vertical_element_of_geokeys(const HeaderGeoKeys& keys, bool wkt2);

// The vertical GeoTIFF keys of a WKT vertical CRS element: VerticalCSType its own EPSG code
// (else user-defined, with VerticalDatum its datum's code or user-defined), VerticalCitation
// its name, VerticalUnits the code of `unit` (metres without one).
GeoKeyDirectory vertical_geokeys_of_element(std::string_view vertical,
                                            const std::optional<LengthUnit>& unit);

// The header with the vertical keys (4096 to 4099) of its GeoTIFF keys replaced by those of
// `vertical`: every other key, double value and text kept as it was, its WKT too. An error
// when the header has no keys to hold them, or the texts would outgrow their record.
Result<LasHeader> replace_vertical_geokeys(const LasHeader& header,
                                           const GeoKeyDirectory& vertical);

}  // namespace ferlo
