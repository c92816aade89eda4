// Reading the GeoTIFF keys of a LAS header: the key directory with the doubles and the text
// each key points at.
#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {
namespace {

constexpr uint16_t kVerticalCsTypeKey = 4096;
constexpr uint16_t kVerticalCitationKey = 4097;
constexpr uint16_t kVerticalDatumKey = 4098;
constexpr uint16_t kVerticalUnitsKey = 4099;
// GeoTIFF 1.0 gave ellipsoidal heights the vertical CS codes 5000 to 5033 (5030: WGS 84).
constexpr uint16_t kFirstEllipsoidalCode = 5000;
constexpr uint16_t kLastEllipsoidalCode = 5033;

// The VLRs are searched before the EVLRs, and the first match wins when an id occurs twice. The
// pointer leads into the header's own lists, so it holds only while they stay unchanged.
const Vlr* first_record(const LasHeader& header, uint16_t record_id) {
  for (const auto* list : {&header.vlrs, &header.evlrs}) {
    for (const Vlr& v : *list) {
      if (v.record_id == record_id) return &v;
    }
  }
  return nullptr;
}

// The text of an ASCII key: its bytes without the closing "|" and any NULs after it. Writers
// disagree on whether the count holds the "|", so one at the end is dropped either way.
std::string ascii_value(const std::vector<uint8_t>& ascii, size_t offset, size_t count) {
  if (count == 0) return {};
  // No bounds check here: resolve_key has already made sure that offset + count lies inside the
  // record.
  std::string text(reinterpret_cast<const char*>(ascii.data()) + offset, count);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // This has to follow the NUL loop, or padding would hide the bar: "NAVD88|" with two NULs behind
  // it becomes "NAVD88". Just one bar goes, so "A||" keeps its first.
  if (!text.empty() && text.back() == '|') text.pop_back();
  return text;
}

// An entry is four little-endian 16-bit words: id, location, count and value. With location 0 the
// value is the key's own; otherwise it is a position in the record that location names. An entry
// pointing past the end of its record is still returned, with value as read and no text or
// doubles.
GeoKeyValue resolve_key(const uint8_t* entry, const Vlr* doubles, const Vlr* ascii) {
  GeoKeyValue k;
  k.id = load_le<uint16_t>(entry);
  k.location = load_le<uint16_t>(entry + 2);
  const uint16_t count = load_le<uint16_t>(entry + 4);
  const uint16_t value = load_le<uint16_t>(entry + 6);
  k.value = value;
  if (k.location == kGeoDoubleParamsRecordId && doubles != nullptr) {
    const size_t have = doubles->data.size() / 8;
    // Here value counts doubles, not bytes: value 3 with count 2 needs a record of at least 5
    // doubles and reads from byte 24.
    if (size_t{value} + count <= have) {
      for (size_t i = 0; i < count; ++i) {
        k.doubles.push_back(load_le<double>(doubles->data.data() + 8 * (size_t{value} + i)));
      }
      // The value was only an index, which means nothing once the doubles have been taken out.
      k.value = 0;
    }
  } else if (k.location == kGeoAsciiParamsRecordId && ascii != nullptr) {
    if (size_t{value} + count <= ascii->data.size()) {
      k.text = ascii_value(ascii->data, value, count);
      k.value = 0;
    }
  }
  return k;
}

}  // namespace

// Resolves the entries against the doubles and text records, sorts them by id, and hands the
// records back beside them: the directory first, then the doubles and the text if present. A
// missing directory, one shorter than its 8-byte head, or one without a whole entry gives nothing.
std::optional<HeaderGeoKeys> find_geokeys(const LasHeader& header) {
  const Vlr* directory = first_record(header, kGeoKeyDirectoryRecordId);
  if (directory == nullptr || directory->data.size() < 8) return std::nullopt;
  const Vlr* doubles = first_record(header, kGeoDoubleParamsRecordId);
  const Vlr* ascii = first_record(header, kGeoAsciiParamsRecordId);
  const std::vector<uint8_t>& d = directory->data;
  const size_t declared = load_le<uint16_t>(d.data() + 6);
  // The declared count is capped by what the record can hold: 52 bytes leave 44 after the head, so
  // 5 whole entries are read even if 7 are declared. The size check above keeps the subtraction
  // from wrapping.
  const size_t held = std::min(declared, (d.size() - 8) / 8);
  if (held == 0) return std::nullopt;
  HeaderGeoKeys out;
  for (size_t i = 0; i < held; ++i) {
    out.keys.push_back(resolve_key(d.data() + 8 + 8 * i, doubles, ascii));
  }
  // Stable, so entries sharing an id keep the directory's order and find_geokey returns the
  // earliest of them.
  std::stable_sort(out.keys.begin(), out.keys.end(),
                   [](const GeoKeyValue& a, const GeoKeyValue& b) { return a.id < b.id; });
  out.records.push_back(*directory);
  if (doubles != nullptr) out.records.push_back(*doubles);
  if (ascii != nullptr) out.records.push_back(*ascii);
  return out;
}

const GeoKeyValue* find_geokey(const HeaderGeoKeys& keys, uint16_t id) {
  for (const GeoKeyValue& k : keys.keys) {
    if (k.id == id) return &k;
  }
  return nullptr;
}

// Needs a vertical system or datum key; a citation or unit alone gives nothing. The code is tried
// first, then the name, and whatever neither marks as ellipsoidal counts as Msl.
std::optional<VerticalDatum> vertical_kind_of_geokeys(const HeaderGeoKeys& keys) {
  const GeoKeyValue* cs = find_geokey(keys, kVerticalCsTypeKey);
  const GeoKeyValue* datum = find_geokey(keys, kVerticalDatumKey);
  if (cs == nullptr && datum == nullptr) return std::nullopt;
  // Only at location 0 is the value a code, so a key stored elsewhere must not be held against the
  // range.
  if (cs != nullptr && cs->location == 0 && cs->value >= kFirstEllipsoidalCode &&
      cs->value <= kLastEllipsoidalCode) {
    return VerticalDatum::Ellipsoidal;
  }
  // A user-defined vertical system says what it is only in its citation.
  if (auto name = vertical_name_in_geokeys(keys)) {
    // Lower case on this side makes "WGS 84 Ellipsoidal height" match too.
    if (unicode_lower(*name).find("ellipsoid") != std::string::npos) {
      return VerticalDatum::Ellipsoidal;
    }
  }
  return VerticalDatum::Msl;
}

// A conflict needs both sides: a readable, non-blank citation and a code that yields a name. If
// either is missing there is nothing to compare, and the result is none.
std::optional<VerticalKeysConflict> vertical_keys_conflict(const HeaderGeoKeys& keys) {
  const GeoKeyValue* citation = find_geokey(keys, kVerticalCitationKey);
  if (citation == nullptr || !is_valid_utf8(citation->text)) return std::nullopt;
  const std::string_view cited = trim_unicode_white(citation->text);
  if (cited.empty()) return std::nullopt;
  const std::optional<std::string> element = vertical_element_of_geokeys(keys, false);
  if (!element) return std::nullopt;
  const std::optional<std::string> named = vertical_crs_name_in_wkt(*element);
  // A citation that names the code's system among other words ("NAVD88 height (Geoid12B)")
  // agrees with it.
  if (!named || unicode_lower(cited).find(unicode_lower(*named)) != std::string::npos) {
    return std::nullopt;
  }
  return VerticalKeysConflict{find_geokey(keys, kVerticalCsTypeKey)->value, *named,
                              std::string(cited)};
}

// Works on its own copy of the keys and changes only the resolved citation text; the raw records
// in it stay as they were read.
HeaderGeoKeys keys_citing_their_code(HeaderGeoKeys keys, const VerticalKeysConflict& conflict) {
  for (GeoKeyValue& k : keys.keys) {
    if (k.id == kVerticalCitationKey) k.text = conflict.code_name;
  }
  return keys;
}

// The name comes from the code when the two conflict, then from the citation, then from the code
// again. A citation that is blank or not valid UTF-8 is passed over, so the code still gets its
// turn.
std::optional<std::string> vertical_name_in_geokeys(const HeaderGeoKeys& keys) {
  // A citation of another system than the code's loses: readers resolve the code.
  if (std::optional<VerticalKeysConflict> conflict = vertical_keys_conflict(keys)) {
    return std::move(conflict->code_name);
  }
  const GeoKeyValue* citation = find_geokey(keys, kVerticalCitationKey);
  if (citation != nullptr && is_valid_utf8(citation->text)) {
    const std::string_view name = trim_unicode_white(citation->text);
    if (!name.empty()) return std::string(name);
  }
  // Without a citation, the name of the system its code names ("NAVD88 height" for 5703).
  if (const std::optional<std::string> element = vertical_element_of_geokeys(keys, false)) {
    return vertical_crs_name_in_wkt(*element);
  }
  return std::nullopt;
}

std::string vertical_keys_conflict_warning(const VerticalKeysConflict& c) {
  return format(
      "  WARNING: the input's vertical keys disagree: VerticalCSType {} is {}, but their citation "
      "says \"{}\"; {} is kept (readers resolve the code), and the output names it alone",
      c.code, c.code_name, c.citation, c.code_name);
}

// Builds one directory from the input's other keys and the new vertical ones. Old values keep
// their positions because the new ones are appended behind them, so only the new keys need their
// indexes moved.
Result<LasHeader> replace_vertical_geokeys(const LasHeader& header,
                                           const GeoKeyDirectory& vertical) {
  const Vlr* directory = first_record(header, kGeoKeyDirectoryRecordId);
  if (directory == nullptr || directory->data.size() < 8) {
    return make_error("the input has no GeoTIFF key directory to hold the vertical keys");
  }
  const Vlr* doubles = first_record(header, kGeoDoubleParamsRecordId);
  const Vlr* ascii = first_record(header, kGeoAsciiParamsRecordId);
  GeoKeyDirectory d;
  if (doubles != nullptr) {
    d.doubles.resize(doubles->data.size() / 8);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!d.doubles.empty())
      std::memcpy(d.doubles.data(), doubles->data.data(), 8 * d.doubles.size());
  }
  if (ascii != nullptr) d.ascii.assign(ascii->data.begin(), ascii->data.end());
  // Readers take the text up to its first NUL: the new texts go before any padding.
  while (!d.ascii.empty() && d.ascii.back() == '\0') d.ascii.pop_back();
  // Every key but the vertical ones, as it was: its values stay where it points.
  const std::vector<uint8_t>& raw = directory->data;
  const size_t held = std::min<size_t>(load_le<uint16_t>(raw.data() + 6), (raw.size() - 8) / 8);
  for (size_t i = 0; i < held; ++i) {
    const uint8_t* e = raw.data() + 8 + 8 * i;
    GeoKey k{load_le<uint16_t>(e), load_le<uint16_t>(e + 2), load_le<uint16_t>(e + 4),
             load_le<uint16_t>(e + 6)};
    // The four vertical ids, 4096 to 4099, are dropped so that the new keys replace them instead
    // of standing beside them.
    if (k.id >= kVerticalCsTypeKey && k.id <= kVerticalUnitsKey) continue;
    d.keys.push_back(k);
  }
  // A key's value has 16 bits. This check must come before the loop below, as it keeps the shifted
  // indexes from wrapping.
  if (d.ascii.size() + vertical.ascii.size() > 65535 ||
      d.doubles.size() + vertical.doubles.size() > 65535) {
    return make_error(
        "the input's GeoTIFF values are too long to take the vertical keys beside them");
  }
  for (GeoKey k : vertical.keys) {
    // With 40 bytes of text already there, a citation at offset 0 moves to 40. The shift uses the
    // old lengths, so it has to be done before the new text and doubles are appended. Keys at
    // location 0 carry their value and pass unchanged.
    if (k.location == kGeoAsciiParamsRecordId) k.value += static_cast<uint16_t>(d.ascii.size());
    if (k.location == kGeoDoubleParamsRecordId) k.value += static_cast<uint16_t>(d.doubles.size());
    d.keys.push_back(k);
  }
  d.ascii += vertical.ascii;
  d.doubles.insert(d.doubles.end(), vertical.doubles.begin(), vertical.doubles.end());
  // GeoTIFF wants the entries in ascending id, and the vertical ones were just added at the end.
  std::stable_sort(d.keys.begin(), d.keys.end(),
                   [](const GeoKey& a, const GeoKey& b) { return a.id < b.id; });
  return strip_crs_records(header, find_wkt_record(header), d);
}

}  // namespace ferlo
