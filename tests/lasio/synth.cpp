/*
 * Writes repeatable LAS files from a short spec. The spec gives a header with fixed texts and one
 * small VLR, then records made in batches and passed to PointWriter. Header and records work out
 * the record length the same way, core length plus extra bytes, and must keep doing so. A record
 * depends only on the spec and its index in the file, so batching doesn't change the bytes.
 * Failures abort, so callers need no check.
 */
#include "lasio/synth.hpp"

#include <cstdio>
#include <cstdlib>

#include "lasio/layout.hpp"
#include "lasio/writer.hpp"

namespace ferlo::test {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "synthetic file: %s\n", what.c_str());
  std::abort();
}

}  // namespace

LasHeader synth_header(const SynthSpec& s) {
  LasHeader h;
  h.version_major = 1;
  h.version_minor = s.version_minor;
  h.point_format = s.point_format;
  h.record_length = static_cast<uint16_t>(core_record_length(s.point_format) + s.extra_bytes);
  h.system_identifier = "synthetic";
  h.generating_software = "ferlo tests";
  h.creation_date = CreationDate{45, 2026};
  h.transforms = {0.001, 500000, 0.001, 1500000, 0.001, 100};
  Vlr v;
  v.user_id = "ferlo";
  v.record_id = 7;
  v.description = "test record";
  v.data = {1, 2, 3, 4, 5};
  h.vlrs.push_back(v);
  if (s.evlr) {
    Vlr e;
    e.user_id = "ferlo";
    e.record_id = 9;
    e.description = "test evlr";
    e.data.assign(100, 0xAB);
    h.evlrs.push_back(e);
  }
  return h;
}

std::vector<uint8_t> synth_records(const SynthSpec& s, uint64_t first, uint64_t count) {
  const uint16_t len = static_cast<uint16_t>(core_record_length(s.point_format) + s.extra_bytes);
  const bool ext = is_extended_format(s.point_format);
  std::vector<uint8_t> out(count * len);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* r = out.data() + i * len;
    // Seeding with first + i makes a record independent of the call it comes from: record 5 is the
    // same whether asked for alone or within 0 to 9.
    uint64_t state = mix64(s.seed * 1000003 + first + i);
    for (uint16_t b = 0; b < len; ++b) {
      // One mixed state supplies eight bytes, so it is mixed again at bytes 0, 8, 16 and so on.
      if (b % 8 == 0) state = mix64(state);
      r[b] = static_cast<uint8_t>(state >> (8 * (b % 8)));
    }
    // Coordinates within +-1,000,000 raw units so shifts stay storable.
    for (int a = 0; a < 3; ++a) {
      write_i32(r + 4 * a, static_cast<int32_t>(mix64(state + static_cast<uint64_t>(a)) % 2000001) - 1000000);
    }
    // The return number k stays within 1 to n. With n = 5 and k = 2, extended formats store 0x52,
    // four bits each. The older ones store 42, three bits each, and keep the two random flag bits
    // on top.
    const unsigned max_ret = ext ? 15 : 7;
    const unsigned n = 1 + static_cast<unsigned>(state % max_ret);
    const unsigned k = 1 + static_cast<unsigned>((state >> 8) % n);
    if (ext) {
      r[14] = static_cast<uint8_t>(k | (n << 4));
    } else {
      r[14] = static_cast<uint8_t>((r[14] & 0xC0) | k | (n << 3));
    }
  }
  return out;
}

void write_synth(const std::string& path, const SynthSpec& s) {
  auto w = PointWriter::create(path, synth_header(s));
  if (!w) die(w.error());
  const uint64_t step = 250'000;
  for (uint64_t at = 0; at < s.points; at += step) {
    const uint64_t n = std::min(step, s.points - at);
    std::vector<uint8_t> recs = synth_records(s, at, n);
    Status st = w->write_records(recs.data(), n);
    if (!st) die(st.error());
  }
  Status st = w->close();
  if (!st) die(st.error());
}

}  // namespace ferlo::test
