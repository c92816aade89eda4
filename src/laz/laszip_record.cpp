// The LASzip VLR: its bytes, the record our writer uses, and what this codec accepts.
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "laz/laz.hpp"

namespace ferlo::laz {
namespace {

// The fixed part adds up as 2 compressor + 2 coder + 1 + 1 + 2 version + 4 options + 4 chunk size
// + 8 + 8 special EVLR fields + 2 item count = 34. The count is the last of these, so it can be
// read before the length of the list is known.
constexpr size_t kFixedBytes = 34;  // bytes before the item list
// Type, size and version, two bytes each; a record with two items is 34 + 2 * 6 = 46 bytes long.
constexpr size_t kItemBytes = 6;

// Assembles the value byte by byte, so neither the alignment of `p` nor the host's byte order
// matters: bytes 0x22 0x01 give 0x0122. The caller must have checked that the bytes exist.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The high half is widened before the shift, because a uint16_t would be promoted to int and a set
// top bit would not fit after shifting by 16.
uint32_t get32(const uint8_t* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }
uint64_t get64(const uint8_t* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

// Appends the low `bytes` bytes of `v`, lowest first, and drops the higher ones: 0x0122 with 2
// bytes becomes 0x22, 0x01. It is the counterpart of the get functions above.
void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The item type is the index into the table, so the order of names must not change. A type read
// from a damaged record can be past the end and still needs a printable name.
const char* item_name(uint16_t type) {
  static const char* const names[] = {"BYTE",     "SHORT",        "INT",     "LONG",
                                      "FLOAT",    "DOUBLE",       "POINT10", "GPSTIME11",
                                      "RGB12",    "WAVEPACKET13", "POINT14", "RGB14",
                                      "RGBNIR14", "WAVEPACKET14", "BYTE14"};
  return type < std::size(names) ? names[type] : "unknown";
}

// The size of a point format's fields before any extra bytes.
int core_size(uint8_t point_format) {
  // Indexed by point format; each entry is the sum of the sizes in core_items(). Format 3 is 20 +
  // 8 + 6 = 34, and format 10 is 30 + 8 + 29 = 67.
  static const int sizes[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  // Callers refuse formats above 10 before they subtract this, as a -1 would turn into one extra
  // byte instead of an error.
  return point_format < std::size(sizes) ? sizes[point_format] : -1;
}

// The core items of a point format with the versions our writer uses.
std::vector<LaszipItem> core_items(uint8_t point_format) {
  const auto t = [](ItemType type) { return static_cast<uint16_t>(type); };
  const LaszipItem point10{t(ItemType::Point10), 20, 2};
  const LaszipItem gps{t(ItemType::GpsTime11), 8, 2};
  const LaszipItem rgb{t(ItemType::Rgb12), 6, 2};
  // Waveform packets of formats 4 and 5 only ever had a first version.
  const LaszipItem wave{t(ItemType::WavePacket13), 29, 1};
  const LaszipItem point14{t(ItemType::Point14), 30, 3};
  const LaszipItem rgb14{t(ItemType::Rgb14), 6, 3};
  const LaszipItem nir14{t(ItemType::RgbNir14), 8, 3};
  const LaszipItem wave14{t(ItemType::WavePacket14), 29, 3};
  // The items stand in the order of their fields in the record. check_items() compares by position
  // and the layered codec derives offsets by adding up sizes, so the order is part of the format.
  switch (point_format) {
    case 0:
      return {point10};
    case 1:
      return {point10, gps};
    case 2:
      return {point10, rgb};
    case 3:
      return {point10, gps, rgb};
    case 4:
      return {point10, gps, wave};
    case 5:
      return {point10, gps, rgb, wave};
    case 6:
      return {point14};
    case 7:
      return {point14, rgb14};
    case 8:
      return {point14, nir14};
    case 9:
      return {point14, wave14};
    case 10:
      return {point14, nir14, wave14};
    default:
      return {};
  }
}

std::string reencode_hint() {
  return "re-compress it with a current LAZ tool (LASzip 2 or later, PDAL, laz-perf) and "
         "read that file instead";
}

// The item versions this codec decodes, per item type.
bool known_version(uint16_t type, uint16_t version) {
  switch (static_cast<ItemType>(type)) {
    case ItemType::Point10:
    case ItemType::GpsTime11:
    case ItemType::Rgb12:
    case ItemType::Byte:
      // Version 1 passes here only so that check_laszip_record() can refuse it later with the
      // advice to re-compress, rather than as a damaged file.
      return version == 1 || version == 2;
    case ItemType::WavePacket13:
      // The one item for which version 1 is final; the version 1 test in check_laszip_record()
      // exempts it for that reason.
      return version == 1;
    case ItemType::Point14:
    case ItemType::WavePacket14:
      return version == 3 || version == 4;
    case ItemType::Rgb14:
    case ItemType::RgbNir14:
    case ItemType::Byte14:
      // Early layered writers labelled these version 2; the layered codec reads them.
      return version >= 2 && version <= 4;
    default:
      return false;
  }
}

// Compares types and sizes only; versions are judged separately. The core items must come first
// and in order, and whatever follows must be byte items that account for the rest of the record.
Status check_items(const LaszipRecord& r, uint8_t point_format, uint16_t record_length) {
  const std::vector<LaszipItem> core = core_items(point_format);
  const int extra = record_length - core_size(point_format);
  if (extra < 0) {
    return make_error(
        fmt::format("the point record length {} is shorter than point format {} "
                    "needs ({} bytes)",
                    record_length, point_format, core_size(point_format)));
  }
  const auto mismatch = [&] {
    std::string list;
    for (const auto& it : r.items) {
      list += fmt::format("{}{} ({} bytes)", list.empty() ? "" : ", ", item_name(it.type), it.size);
    }
    return make_error(
        fmt::format("the LASzip record's items [{}] do not match point format {} "
                    "with {}-byte records",
                    list, point_format, record_length));
  };
  // Must precede the loop, which indexes r.items up to core.size().
  if (r.items.size() < core.size()) return mismatch();
  for (size_t i = 0; i < core.size(); ++i) {
    if (r.items[i].type != core[i].type || r.items[i].size != core[i].size) return mismatch();
  }
  // Extra bytes: any number of byte items whose sizes add up to the extra bytes.
  const uint16_t byte_type =
      static_cast<uint16_t>(point_format >= 6 ? ItemType::Byte14 : ItemType::Byte);
  int extra_items = 0;
  // For format 1 with 33-byte records, extra is 33 - 28 = 5: byte items of 2 and 3 bytes pass,
  // while two items of 2 bytes sum to 4 and are refused below.
  for (size_t i = core.size(); i < r.items.size(); ++i) {
    if (r.items[i].type != byte_type || r.items[i].size == 0) return mismatch();
    extra_items += r.items[i].size;
  }
  if (extra_items != extra) return mismatch();
  return ok_status();
}

Status check_versions(const LaszipRecord& r) {
  for (const auto& it : r.items) {
    if (it.type > static_cast<uint16_t>(ItemType::Byte14)) {
      return make_error(fmt::format("the LASzip record lists an unknown item type {}", it.type));
    }
    if (!known_version(it.type, it.version)) {
      return make_error(fmt::format(
          "the LASzip record lists item {} in version {}, which no LAZ writer produces; the "
          "file is damaged or not LAZ",
          item_name(it.type), it.version));
    }
  }
  return ok_status();
}

}  // namespace

// Checks only that the bytes are long enough; whether the values make sense is left to
// check_laszip_record(). Bytes after the item list are ignored.
Result<LaszipRecord> parse_laszip_record(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kFixedBytes) {
    return make_error(fmt::format(
        "the LASzip record is {} bytes long, too short for its {} fixed bytes", size, kFixedBytes));
  }
  LaszipRecord r;
  r.compressor = get16(data);
  r.coder = get16(data + 2);
  r.version_major = data[4];
  r.version_minor = data[5];
  r.version_revision = get16(data + 6);
  r.options = get32(data + 8);
  r.chunk_size = get32(data + 12);
  r.special_evlr_count = static_cast<int64_t>(get64(data + 16));
  r.special_evlr_offset = static_cast<int64_t>(get64(data + 24));
  const uint16_t n = get16(data + 32);
  // Done before the resize and the loop, so the declared count can't lead to reads past the data.
  // Three items need 34 + 18 = 52 bytes.
  if (size < kFixedBytes + kItemBytes * n) {
    return make_error(
        fmt::format("the LASzip record lists {} items but holds only {} bytes", n, size));
  }
  r.items.resize(n);
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* p = data + kFixedBytes + kItemBytes * i;
    r.items[i] = LaszipItem{get16(p), get16(p + 2), get16(p + 4)};
  }
  return r;
}

// Fields must be written in the order and widths that parse_laszip_record() reads, since there are
// no tags to tell them apart.
std::vector<uint8_t> serialize_laszip_record(const LaszipRecord& r) {
  std::vector<uint8_t> out;
  out.reserve(kFixedBytes + kItemBytes * r.items.size());
  put(out, r.compressor, 2);
  put(out, r.coder, 2);
  put(out, r.version_major, 1);
  put(out, r.version_minor, 1);
  put(out, r.version_revision, 2);
  put(out, r.options, 4);
  put(out, r.chunk_size, 4);
  put(out, static_cast<uint64_t>(r.special_evlr_count), 8);
  put(out, static_cast<uint64_t>(r.special_evlr_offset), 8);
  put(out, r.items.size(), 2);
  for (const auto& it : r.items) {
    put(out, it.type, 2);
    put(out, it.size, 2);
    put(out, it.version, 2);
  }
  return out;
}

// Builds the record for new files. Format 7 with 40-byte records has a core of 36, so it gets
// compressor 3 and the items POINT14, RGB14 and a 4-byte BYTE14 in version 3.
Result<LaszipRecord> laszip_record_for(uint8_t point_format, uint16_t record_length,
                                       uint32_t chunk_size) {
  if (point_format > 10) {
    return make_error(fmt::format("point format {} cannot be compressed as LAZ", point_format));
  }
  const int extra = record_length - core_size(point_format);
  if (extra < 0) {
    return make_error(
        fmt::format("the point record length {} is shorter than point format {} "
                    "needs ({} bytes)",
                    record_length, point_format, core_size(point_format)));
  }
  if (chunk_size == 0) return make_error("the LAZ chunk size must be at least 1 point");
  LaszipRecord r;
  r.compressor = point_format >= 6 ? 3 : 2;
  r.chunk_size = chunk_size;
  r.items = core_items(point_format);
  // All extra bytes go into one item, although check_items() also accepts them split over several.
  // Without extra bytes no item is added, because a byte item of size 0 is refused.
  if (extra > 0) {
    r.items.push_back(
        LaszipItem{static_cast<uint16_t>(point_format >= 6 ? ItemType::Byte14 : ItemType::Byte),
                   static_cast<uint16_t>(extra), static_cast<uint16_t>(point_format >= 6 ? 3 : 2)});
  }
  return r;
}

// The order of the checks decides which message the user sees: item versions first, then
// compressor and coder, then whether the compressor suits the point format, then old items, and
// the item layout near the end.
Status check_laszip_record(const LaszipRecord& r, uint8_t point_format, uint16_t record_length) {
  if (point_format > 10) {
    return make_error(fmt::format("point format {} cannot be LAZ-compressed", point_format));
  }
  FERLO_TRY(check_versions(r));
  if (r.compressor == 0) {
    return make_error(
        "the LASzip record says the points are not compressed (compressor 0), "
        "yet the file is marked as compressed");
  }
  if (r.compressor == 1) {
    return make_error(
        "this is an old LAZ file (LASzip compressor 1: one stream without chunks, "
        "written by LASzip 1.x), which this program does not read; " +
        reencode_hint());
  }
  if (r.compressor != 2 && r.compressor != 3) {
    return make_error(
        fmt::format("the LASzip record names compressor {}, which is not a LAZ "
                    "compressor (2 pointwise, 3 layered); the file is damaged or "
                    "not LAZ",
                    r.compressor));
  }
  if (r.coder != 0) {
    return make_error(
        fmt::format("the LASzip record names entropy coder {}; LAZ uses only the "
                    "arithmetic coder (0)",
                    r.coder));
  }
  // Formats 6 and up go with compressor 3 and lower ones with 2, the same split that
  // laszip_record_for() makes; this test and the next refuse either mismatch.
  if (r.compressor == 2 && point_format >= 6) {
    return make_error(
        fmt::format("point format {} must be stored with layered compression "
                    "(compressor 3), but the LASzip record says compressor 2",
                    point_format));
  }
  if (r.compressor == 3 && point_format < 6) {
    return make_error(
        fmt::format("point format {} is stored with pointwise compression "
                    "(compressor 2), but the LASzip record says compressor 3",
                    point_format));
  }
  // Compressor 2 alone doesn't rule out old data, as its items can still be labelled version 1.
  for (const auto& it : r.items) {
    if (it.version == 1 && it.type != static_cast<uint16_t>(ItemType::WavePacket13)) {
      return make_error(
          fmt::format("this is an old LAZ file (item {} in version 1, written by "
                      "LASzip 1.x), which this program does not read; {}",
                      item_name(it.type), reencode_hint()));
    }
  }
  FERLO_TRY(check_items(r, point_format, record_length));
  if (r.chunk_size == 0) return make_error("the LASzip record gives a chunk size of 0 points");
  return ok_status();
}

}  // namespace ferlo::laz
