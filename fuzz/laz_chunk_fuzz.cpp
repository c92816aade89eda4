// Feeds arbitrary bytes to the point-file decoders: one chunk of any point format
// (pointwise or layered), a whole LAS/LAZ file through the point reader, a chunk table, or
// a point data region through the chunked reader.
//
// Input: byte 0 picks the mode and point format, byte 1 the extra bytes, bytes 2-3 the
// point count; the rest is the data.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "laz/chunk_codec.hpp"
#include "laz/chunk_table.hpp"
#include "laz/laz.hpp"
#include "lasio/reader.hpp"

namespace {

using namespace ferlo;
using namespace ferlo::laz;

constexpr uint8_t kCoreSize[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

void fuzz_chunk(const LaszipRecord& rec, uint16_t rl, const uint8_t* data, size_t size,
                size_t count) {
  std::vector<uint8_t> out(count * rl);
  (void)decompress_chunk(rec, rl, data, size, count, out.data());
}

void fuzz_table(const uint8_t* data, size_t size, bool variable) {
  (void)decode_chunk_table(data, size, variable, 100, 4096);
}

const std::string& scratch_path() {
  static const std::string path = "/tmp/ferlo_fuzz_" + std::to_string(getpid()) + ".laz";
  return path;
}

void write_scratch(const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(scratch_path().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

// The whole file as a user would hand it over: header, VLRs, EVLRs, then every record.
void fuzz_point_file(const uint8_t* data, size_t size) {
  write_scratch(data, size);
  auto reader = open_point_file(scratch_path());
  if (!reader.ok()) return;
  RawPointBatch batch;
  for (int i = 0; i < 64; ++i) {
    if (!reader->read_batch(batch, 5000).ok() || batch.count == 0) break;
  }
}

void fuzz_reader(const LaszipRecord& rec, uint16_t rl, const uint8_t* data, size_t size,
                 size_t count) {
  write_scratch(data, size);
  auto in = InFile::open(scratch_path());
  if (!in.ok()) return;
  auto reader = ChunkedReader::open(*in, 0, in->size(), count, rl, rec);
  if (!reader.ok()) return;
  std::vector<uint8_t> buf(97 * size_t{rl});
  for (;;) {
    auto got = (*reader)->read(buf.data(), 97);
    if (!got.ok() || *got == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0] >> 6;
  const uint8_t format = (data[0] & 0x3F) % 11;
  const uint16_t rl = static_cast<uint16_t>(kCoreSize[format] + data[1] % 8);
  const size_t count = (data[2] | (data[3] << 8)) % 5000;
  auto rec = laszip_record_for(format, rl, 1 + data[2] % 64);
  if (!rec.ok()) return 0;
  data += 4;
  size -= 4;
  switch (mode) {
    case 0:
      fuzz_chunk(*rec, rl, data, size, count);
      break;
    case 1:
      fuzz_point_file(data, size);
      break;
    case 2:
      fuzz_table(data, size, count & 1);
      break;
    default:
      if (count & 1) rec->chunk_size = kVariableChunkSize;
      fuzz_reader(*rec, rl, data, size, count);
      break;
  }
  return 0;
}
