// The internal waveform data of a LAS 1.3 file along chains of commands: wherever a writer puts
// the waveform record, the header's start of waveform data points at it, and a file whose flag
// claims waveform data it does not carry is written without the claim.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/bytes.hpp"
#include "cli_test_util.hpp"
#include "lasio/reader.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

using ferlo::test::TempDir;

constexpr size_t kWaveformStartAt = 227;
constexpr size_t kEvlrHeader = 60;

uint16_t global_encoding(const std::vector<uint8_t>& file) { return load_le<uint16_t>(&file[6]); }

// The waveform record as it stands at the header's pointer: its 60-byte header and its data.
std::vector<uint8_t> record_at_pointer(const std::vector<uint8_t>& file) {
  const uint64_t at = load_le<uint64_t>(&file[kWaveformStartAt]);
  if (at == 0 || at + kEvlrHeader > file.size()) return {};
  const uint64_t length = load_le<uint64_t>(&file[at + 20]);
  if (length > file.size() - at - kEvlrHeader) return {};
  return {file.begin() + static_cast<ptrdiff_t>(at),
          file.begin() + static_cast<ptrdiff_t>(at + kEvlrHeader + length)};
}

void run_ok(const std::vector<std::string>& args) {
  const Outcome r = run_ferlo(args);
  ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err;
}

// simple1_3.las (point format 4) holds its waveform data as the one extended record LAS 1.3
// knows, at byte 62728, under the user id "LAS_Spec" (sic) and record id 65535. Every road that
// writes points keeps it, LAS 1.3 or 1.4, LAS or LAZ, and points at it. (colorize refuses
// format 4, which has no colour; index refuses every waveform format.)
TEST(WaveformRecord, EveryWriterPointsAtTheRecordItWrites) {
  FERLO_REQUIRE_SHARED_DATA();
  const std::string src = ferlo::test::data_path("simple1_3.las");
  const std::vector<uint8_t> input = ferlo::test::read_file_bytes(src);
  ASSERT_EQ(load_le<uint64_t>(&input[kWaveformStartAt]), 62728u);
  const std::vector<uint8_t> record = record_at_pointer(input);
  ASSERT_EQ(record.size(), kEvlrHeader + 100);
  ASSERT_EQ(std::memcmp(&record[2], "LAS_Spec", 8), 0);
  ASSERT_EQ(load_le<uint16_t>(&record[18]), 65535);

  TempDir dir;
  const auto at = [&](const std::string& name) { return dir.file(name); };
  // Each command with the file it writes; later ones read earlier ones' outputs.
  const std::vector<std::pair<std::vector<std::string>, std::string>> chain = {
      {{"height", "--level-shift", "0.1", src, at("h.las")}, at("h.las")},
      {{"thin", "--grid", "1", src, at("t.las")}, at("t.las")},
      {{"thin", "--grid", "1", at("h.las"), at("ht.las")}, at("ht.las")},
      {{"height", "--level-shift", "0.1", src, at("h.laz")}, at("h.laz")},
      {{"thin", "--grid", "1", at("h.laz"), at("htz.laz")}, at("htz.laz")},
      {{"classify", src, at("c.las")}, at("c.las")},
      {{"reproject", "--from", "EPSG:32617", "--to", "EPSG:32616", at("h.las"), at("r.las")},
       at("r.las")},
      {{"merge", at("h.las"), at("t.las"), "--out", at("m.las")}, at("m.las")},
      {{"merge", at("h.laz"), at("ht.las"), "--out", at("m.laz")}, at("m.laz")},
  };
  for (const auto& [args, out] : chain) {
    SCOPED_TRACE(args[0] + " -> " + out);
    run_ok(args);
    const std::vector<uint8_t> written = ferlo::test::read_file_bytes(out);
    ASSERT_GT(written.size(), 400u);
    EXPECT_EQ(global_encoding(written) & 2, 2) << "the waveform data is still in the file";
    EXPECT_EQ(record_at_pointer(written), record)
        << "at byte " << load_le<uint64_t>(&written[kWaveformStartAt]);
    // And the reader finds it there again, for the next command of a chain.
    auto reader = open_point_file(out);
    ASSERT_TRUE(reader.ok()) << reader.error();
    ASSERT_EQ(reader->header().evlrs.size(), 1u);
    EXPECT_TRUE(reader->header().evlrs[0].waveform_data);
  }
}

// A copy whose flag claims internal waveform data with a pointer of 0 (as earlier versions
// wrote the record) carries no record a reader can find: the outputs drop the claim, alone or
// merged ahead of a file that has the record (only the first input's records are carried). So
// do the outputs of a LAS 1.2 file that claims it, which has nowhere to point, and its COPC
// index, whose formats hold no wave packets.
TEST(WaveformRecord, AClaimWithoutItsRecordIsDropped) {
  FERLO_REQUIRE_SHARED_DATA();
  TempDir dir;
  std::vector<uint8_t> bytes =
      ferlo::test::read_file_bytes(ferlo::test::data_path("simple1_3.las"));
  ASSERT_EQ(global_encoding(bytes) & 2, 2);
  store_le<uint64_t>(&bytes[kWaveformStartAt], 0);
  const std::string claim = dir.file("claim.las");
  ferlo::test::write_file_bytes(claim, bytes);
  std::vector<uint8_t> plain = ferlo::test::read_file_bytes(ferlo::test::data_path("simple.las"));
  ASSERT_EQ(plain[25], 2);
  store_le<uint16_t>(&plain[6], static_cast<uint16_t>(global_encoding(plain) | 2));
  const std::string claim12 = dir.file("claim12.las");
  ferlo::test::write_file_bytes(claim12, plain);
  const std::vector<std::vector<std::string>> cases = {
      {"height", "--level-shift", "0.1", claim12, dir.file("h12.las")},
      {"index", claim12, dir.file("i.copc.laz")},
      {"height", "--level-shift", "0.1", claim, dir.file("h.las")},
      {"thin", "--grid", "1", claim, dir.file("t.laz")},
      {"height", "--level-shift", "0.1", ferlo::test::data_path("simple1_3.las"),
       dir.file("whole.las")},
      {"merge", dir.file("h.las"), dir.file("whole.las"), "--out", dir.file("m.las")},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " -> " + args.back());
    run_ok(args);
    if (args.back() == dir.file("whole.las")) continue;
    const std::vector<uint8_t> written = ferlo::test::read_file_bytes(args.back());
    ASSERT_GT(written.size(), 400u);
    EXPECT_EQ(global_encoding(written) & 2, 0);
    if (written[25] >= 3) {
      EXPECT_EQ(load_le<uint64_t>(&written[kWaveformStartAt]), 0u);
    }
  }
}

}  // namespace
}  // namespace ferlo::cli::test
