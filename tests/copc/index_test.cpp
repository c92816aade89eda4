/*
 * Runs index_to_copc end to end on generated and sample point files and checks what it returns,
 * reports and leaves on disk. The usual path is a fixture header and random records written to a
 * temporary directory, one indexing run, then expect_valid_copc comparing the output with its
 * input. Other tests interfere through the progress callback, which can cancel a run, replace the
 * input between the two passes or create the output first. A small allowance forces several write
 * passes, and a rebuilt pool changes the worker count. The last tests cover the helpers for sizes,
 * entry limits and output names.
 */
#include "copc/index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/pool.hpp"
#include "copc/copc_check.hpp"
#include "copc/fixtures.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

// A synthetic cloud of `points` records, 1 km across.
std::string write_synthetic(test::TempDir& dir, const std::string& name, uint8_t format,
                            uint64_t points, uint16_t extra = 0, uint64_t seed = 1) {
  // Formats 6 and up exist only from LAS 1.4.
  const LasHeader h = test::copc_fixture_header(format, format >= 6 ? 4 : 2, extra);
  const std::string path = dir.file(name);
  test::write_point_file(path, h, test::random_records(h, points, seed));
  return path;
}

TEST(IndexToCopc, RefusesABadRequestBeforeOpeningAnything) {
  test::TempDir dir;
  // The input does not exist, so an error about the span or the allowance shows that the check
  // came before the open.
  const std::string missing = dir.file("missing.las");
  const std::string out = dir.file("out.copc.laz");
  const auto span_text = [](uint32_t s) {
    return "span is " + std::to_string(s) +
           "; it must be a power of two between 8 and 256.\n  It is the number of voxels per "
           "axis in an octree node, so it\n  sets how many points a node holds -- and "
           "therefore how big\n  one chunk of the output is.";
  };
  // 4 and 512 are powers of two outside the range; 100, 0 and 7 are no powers of two.
  for (uint32_t span : {4u, 100u, 512u, 0u, 7u}) {
    auto r = index_to_copc(missing, out, {4.0, span});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), span_text(span));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares false with everything, so a test for gb <= 0 alone would let it through, and
  // infinity as well.
  for (double gb : {0.0, -1.0, std::numeric_limits<double>::infinity(), nan}) {
    auto r = index_to_copc(missing, out, {gb, 128});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the memory allowance must be a positive number of gigabytes");
  }
  // Spans 8 and 256 pass the checks and reach the input.
  for (uint32_t span : {8u, 256u}) {
    auto r = index_to_copc(missing, out, {4.0, span});
    ASSERT_FALSE(r.ok());
    // rfind(text, 0) looks only at position 0, so a result of 0 means the message starts with the
    // text. Later tests use the same idiom.
    EXPECT_EQ(r.error().rfind(missing + ": ", 0), 0u) << r.error();
  }
  EXPECT_FALSE(path_exists(out));
  // An existing output is refused and left as it was.
  test::write_file_bytes(out, {1, 2, 3});
  // The input is still missing, so the refusal has to come from the output check, ahead of
  // reading.
  auto r = index_to_copc(missing, out, {4.0, 128});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refusing to overwrite a file that already exists:\n  " + out);
  EXPECT_EQ(test::read_file_bytes(out), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(IndexToCopc, RefusesWhatItCannotIndexAndLeavesNoOutput) {
  test::TempDir dir;
  const std::string outside = write_synthetic(dir, "outside.las", 1, 1000);
  // The records reach almost 1000 on each axis (raw values below 100,000 at scale 0.01), so many
  // lie beyond this limit of 500.
  test::patch_header_bounds(outside, {0, 500, 0, 500, 0, 500});
  const std::string empty = dir.file("empty.las");
  test::write_point_file(empty, test::copc_fixture_header(0), {});
  const std::string big = write_synthetic(dir, "big.las", 0, 1'100'000);
  const std::string waves = write_synthetic(dir, "waves.las", 9, 100);
  const std::string unreadable = dir.file("unreadable.las");
  test::write_file_bytes(unreadable, {1, 2, 3});
  // Why each failed, which is what the advice after a refused indexing goes by: only the
  // allowance is mended by raising it, and only the file's own faults stand in the way of any
  // indexing of it.
  struct Case {
    std::string input;
    double gb;
    std::string starts;
    CopcRefusal why;
  };
  const Case cases[] = {
      {test::data_path("simple1_3.las"), 4, "point format 4 carries waveform data.\n",
       CopcRefusal::kWaveforms},
      {test::data_path("fullwave.laz"), 4, "point format 10 carries waveform data.\n",
       CopcRefusal::kWaveforms},
      {waves, 4, "point format 9 carries waveform data.\n", CopcRefusal::kWaveforms},
      {outside, 4, "a point lies outside the extent the file's own header declares.\n",
       CopcRefusal::kFile},
      {empty, 4, empty + " holds no points", CopcRefusal::kNoPoints},
      {big, 0.001, "the octree index has reached ", CopcRefusal::kAllowance},
      {big, 0, "the memory allowance must be a positive number", CopcRefusal::kAllowance},
      {unreadable, 4, unreadable + ": not a LAS file", CopcRefusal::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string out = dir.file("out.copc.laz");
    CopcRefusal why = CopcRefusal::kOther;
    auto r = index_to_copc(c.input, out, {c.gb, 128}, {}, why);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << r.error();
    EXPECT_EQ(why, c.why);
    EXPECT_FALSE(path_exists(out));
  }
  // A cancelled run, and one refused by an earlier run's output, may index another time.
  CopcRefusal why = CopcRefusal::kAllowance;
  auto cancelled = index_to_copc(
      big, dir.file("c.copc.laz"), {4, 128}, [](uint64_t, uint64_t) { return false; }, why);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_EQ(why, CopcRefusal::kOther);
  // Set to another value than the expected one, so that finding kOther afterwards proves the call
  // wrote it.
  why = CopcRefusal::kAllowance;
  // The output path names the existing three-byte file, which triggers the overwrite refusal.
  EXPECT_FALSE(index_to_copc(big, unreadable, {4, 128}, {}, why).ok());
  EXPECT_EQ(why, CopcRefusal::kOther);
}

TEST(IndexToCopc, WritesAValidFileForEveryPointFormat) {
  test::TempDir dir;
  struct Case {
    uint8_t format;
    uint16_t extra;
    uint8_t out;
  };
  // Formats with colour (2, 3) become 7 and those without (0, 1) become 6; 6, 7 and 8 keep their
  // number. Extra bytes vary, so records of several lengths are converted.
  const Case cases[] = {{0, 0, 6}, {1, 3, 6}, {2, 0, 7}, {3, 5, 7},
                        {6, 0, 6}, {7, 2, 7}, {8, 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.format});
    const std::string in = write_synthetic(dir, "f" + std::to_string(c.format) + ".las", c.format,
                                           20'000, c.extra, c.format);
    if (c.format < 6) {
      // Return numbers up to 7 in bits 0-2 next to the number of returns: a mask that takes
      // one bit too many or too few while converting or counting them shows in the header.
      unsigned highest = 0;
      const std::vector<uint8_t> recs = test::read_all_records(in);
      const size_t len = recs.size() / 20'000;
      for (size_t at = 0; at < recs.size(); at += len)
        highest = std::max(highest, recs[at + 14] & 7u);
      // Makes sure the data holds the highest value, without which a mask one bit too narrow could
      // go unseen.
      ASSERT_EQ(highest, 7u);
    }
    const std::string out = dir.file("f" + std::to_string(c.format) + ".copc.laz");
    // A node of span 16 has 16 * 16 * 16 = 4,096 voxels, far fewer than the 20,000 points.
    auto r = index_to_copc(in, out, {4.0, 16});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->rfind("wrote " + out +
                           "\n  points          20000\n  format          LAS 1.4, "
                           "point format " +
                           std::to_string(c.out),
                       0),
              0u)
        << *r;
    test::expect_valid_copc(out, in);
  }
}

TEST(IndexToCopc, IndexesTheRealSampleFiles) {
  test::TempDir dir;
  // The oracle's reader refuses the deprecated array types of these files' Extra Bytes
  // VLRs, which are copied as they are.
  const std::set<std::string> oracle_refuses = {"extrabytes.las", "extrabytes.laz",
                                                "extrabytes-1.4.las", "extrabytes-1.4.laz"};
  // The last two are COPC files already; they go through as ordinary input.
  const char* files[] = {"1.0_0.las",
                         "1.1_1.las",
                         "1.2_2.las",
                         "simple1_1.las",
                         "epsg_4326.las",
                         "test_utm16.las",
                         "point10.las",
                         "point10.las.laz",
                         "1815.las",
                         "1815.laz",
                         "point-color.las",
                         "point-color.las.laz",
                         "simple.las",
                         "simple.laz",
                         "autzen_trim.las",
                         "autzen_trim.laz",
                         "extrabytes.las",
                         "extrabytes.laz",
                         "vegetation_1_3.las",
                         "1_4_w_evlr.las",
                         "1_4_w_evlr.laz",
                         "5points_14.las",
                         "unregistered_extra_bytes.las",
                         "simple1_4.las",
                         "extrabytes-1.4.las",
                         "extrabytes-1.4.laz",
                         "ellipsoid-1.4.laz",
                         "append-bug.laz",
                         "derived/append-bug.pf8.las",
                         "simple.copc.laz",
                         "ellipsoid.copc.laz"};
  for (size_t i = 0; i < std::size(files); ++i) {
    const char* f = files[i];
    SCOPED_TRACE(f);
    // Numbered, since one sample name contains a directory and would not work as a file name here.
    const std::string out = dir.file("real-" + std::to_string(i) + ".copc.laz");
    auto r = index_to_copc(test::data_path(f), out, {4.0, 128});
    if (!r.ok()) {
      // Recorded without ending the test, so one bad file does not hide the results of the others.
      ADD_FAILURE() << r.error();
      continue;
    }
    test::expect_valid_copc(out, test::data_path(f), oracle_refuses.count(f) == 0);
  }
}

TEST(IndexToCopc, LaysTheFileOutAsReadersExpect) {
  test::TempDir dir;
  LasHeader h = test::copc_fixture_header(3);
  // Extended VLRs need LAS 1.4.
  h.version_minor = 4;
  auto vlr = [](const char* user, uint16_t id) {
    Vlr v;
    v.user_id = user;
    v.record_id = id;
    v.description = "d";
    v.data = {9, 8, 7};
    return v;
  };
  // The COPC info and LASzip records describe the input, and the indexer writes its own; only the
  // projection and "mine" may be carried over, which the count of 4 below checks.
  h.vlrs = {vlr("copc", 1), vlr("LASF_Projection", 2112), vlr("laszip encoded", 22204),
            vlr("mine", 5)};
  h.evlrs = {vlr("copc\0\0", 1000), vlr("mine", 6)};
  // The helper takes a C string and stops at the first zero byte, so the padded id is set here
  // with its length given. The record must still be recognised as a COPC one and dropped.
  h.evlrs[0].user_id = std::string("copc\0\0", 6);
  const std::string in = dir.file("in.las");
  test::write_point_file(in, h, test::random_records(h, 500, 4));
  const std::string out = dir.file("out.copc.laz");
  auto r = index_to_copc(in, out, {4.0, 128});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<uint8_t> f = test::read_file_bytes(out);
  const uint8_t* p = f.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "LASF");
  EXPECT_EQ(p[24], 1);
  EXPECT_EQ(p[25], 4);
  EXPECT_EQ(load_le<uint16_t>(p + 6) & 16, 16);  // the WKT record is copied
  EXPECT_EQ(text_field(p + 58, 32), std::string("ferlo ") + std::string(kVersionText));
  EXPECT_EQ(load_le<uint16_t>(p + 94), 375);
  EXPECT_EQ(load_le<uint32_t>(p + 100), 4u);  // info, LASzip, the WKT and "mine" 5
  EXPECT_EQ(p[104], 7 | 0x80);
  EXPECT_EQ(load_le<uint16_t>(p + 105), 36);
  // The old 32-bit count must be 0 for formats 6 and up; the 64-bit one at 247 holds the number.
  EXPECT_EQ(load_le<uint32_t>(p + 107), 0u);
  EXPECT_EQ(load_le<uint64_t>(p + 247), 500u);
  EXPECT_EQ(text_field(p + 377, 16), "copc");
  EXPECT_EQ(load_le<uint16_t>(p + 393), 1);
  EXPECT_EQ(load_le<uint16_t>(p + 395), 160);
  EXPECT_EQ(text_field(p + 397, 32), "COPC info");
  // The second VLR starts at 375 + 54 + 160 = 589, with two reserved bytes before its user id.
  EXPECT_EQ(text_field(p + 591, 16), "laszip encoded");
  EXPECT_EQ(load_le<uint16_t>(p + 607), 22204);
  // Header fields: where the first extended VLR starts, then at 243 how many there are.
  const uint64_t evlr = load_le<uint64_t>(p + 235);
  EXPECT_EQ(load_le<uint32_t>(p + 243), 2u);  // the hierarchy and "mine" 6
  EXPECT_EQ(text_field(p + evlr + 2, 16), "copc");
  EXPECT_EQ(load_le<uint16_t>(p + evlr + 18), 1000);
  EXPECT_EQ(text_field(p + evlr + 28, 32), "COPC EPT hierarchy");
  // Length of the data after the 60-byte record header, here the size of the one hierarchy page.
  const uint64_t page = load_le<uint64_t>(p + evlr + 20);
  const CopcInfo info = parse_copc_info(p + kCopcInfoOffset);
  EXPECT_EQ(info.root_page_offset, evlr + 60);
  EXPECT_EQ(info.root_page_size, page);
  // Cube width over the span of 128.
  EXPECT_EQ(info.spacing, 2 * info.half_size / 128);
  EXPECT_EQ(text_field(p + evlr + 60 + page + 2, 16), "mine");
  // The last record is its 60-byte header and the three bytes {9, 8, 7}; nothing may follow it.
  EXPECT_EQ(evlr + 60 + page + 60 + 3, f.size());
  // One node: one chunk at the start of the point data and a 32-byte page.
  auto hier = read_copc_hierarchy(out);
  ASSERT_TRUE(hier.ok());
  ASSERT_EQ(hier->entries.size(), 1u);
  EXPECT_EQ(page, 32u);
  // Compressed point data opens with the 8-byte position of the chunk table, and the first chunk
  // comes after it.
  EXPECT_EQ(hier->entries[0].offset, uint64_t{load_le<uint32_t>(p + 96)} + 8);
  test::expect_valid_copc(out, in);
}

TEST(IndexToCopc, ManyWritePassesGiveTheSameFileAsOne) {
  test::TempDir dir;
  const std::string in = write_synthetic(dir, "in.las", 3, 300'000, 0, 21);
  auto one = index_to_copc(in, dir.file("one.copc.laz"), {4.0, 32});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_NE(one->find("  passes          1 to build the octree, 1 to write it\n"),
            std::string::npos);
  // 0.004 GB is about 4 MB, while 300,000 output records of 36 bytes make 10.8 MB, so the points
  // cannot be held at once.
  auto many = index_to_copc(in, dir.file("many.copc.laz"), {0.004, 32});
  ASSERT_TRUE(many.ok()) << many.error();
  EXPECT_EQ(many->find("  passes          1 to build the octree, 1 to write it\n"),
            std::string::npos)
      << *many;
  EXPECT_NE(many->find("write pass 3: read"), std::string::npos) << *many;
  // Equal bytes mean that chunk order and contents do not depend on how the nodes are divided
  // among passes.
  EXPECT_EQ(test::read_file_bytes(dir.file("one.copc.laz")),
            test::read_file_bytes(dir.file("many.copc.laz")));
}

// Two batches of a LAZ input in chunks of 75,000 that straddle them, with 1 and 8 workers
// (the many-worker paths start at 5): a valid COPC file holding the input's records, and the
// same bytes for both counts.
TEST(IndexToCopc, OutputDoesNotDependOnTheWorkerCount) {
  test::TempDir dir;
  const std::string in = dir.file("in.laz");
  std::string made;
  ASSERT_EQ(test::run_command(test::fixture_tool() + " --out " + in +
                                  " --points 1500000 --format 1 --seed 5 --chunk-size 75000 2>&1",
                              &made),
            0)
      << made;
  std::vector<uint8_t> first;
  for (unsigned workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    // The pool is replaced before the run; the next line makes sure the count took effect, or both
    // runs could use the same number of threads.
    rebuild_pool_for_tests(workers);
    ASSERT_EQ(pool_workers(), workers);
    const std::string out = dir.file("out" + std::to_string(workers) + ".copc.laz");
    auto r = index_to_copc(in, out, {4.0, 64});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->rfind("wrote " + out + "\n  points          1500000\n", 0), 0u) << *r;
    EXPECT_NE(r->find(", " + std::to_string(workers) + " threads)\n"), std::string::npos) << *r;
    std::vector<uint8_t> bytes = test::read_file_bytes(out);
    // Keeps two tiny or empty files from passing as equal.
    ASSERT_GT(bytes.size(), 1'000'000u);
    if (workers == 1) {
      first = std::move(bytes);
    } else {
      // Equal bytes: the check of one output holds for the other.
      EXPECT_TRUE(bytes == first) << "the output depends on the worker count";
      test::expect_valid_copc(out, in);
    }
  }
}

TEST(IndexToCopc, FailsWhenTheInputChangesBetweenThePasses) {
  test::TempDir dir;
  const std::string in = dir.file("in.las");
  const std::string out = dir.file("out.copc.laz");
  const std::string disagree = " arrived.\n                       The two passes over " + in +
                               " disagree, which means the file\n                       changed "
                               "underneath the run.";
  struct Case {
    uint8_t format;
    uint64_t points;
    std::string starts;
    std::string contains;
  };
  // More points than were counted, fewer, and records of another shape.
  const Case cases[] = {
      {3, 5000, "node Key { level: 0, x: 0, y: 0, z: 0 } was counted with ", disagree},
      {3, 3000, "node Key { level: ", disagree},
      {1, 4000, in + " now holds point format 1 records of 28 bytes; the octree was built\n",
       "disagree, which means the file changed underneath the run."}};
  for (const Case& c : cases) {
    const LasHeader h = test::copc_fixture_header(3);
    test::write_point_file(in, h, test::random_records(h, 4000, 8));
    bool swapped = false;
    auto r = index_to_copc(in, out, {4.0, 16}, [&](uint64_t done, uint64_t) {
      // At 4000 the first pass has read every point and the writing has not begun, so the swap
      // lands between the two passes. The flag keeps it to one swap.
      if (!swapped && done == 4000) {
        swapped = true;
        remove_file_quietly(in);
        const LasHeader now = test::copc_fixture_header(c.format);
        // The seed is the original's, so in format 3 a file of 5,000 records is the old 4,000 plus
        // 1,000 new ones, and one of 3,000 is the old file cut short.
        test::write_point_file(in, now, test::random_records(now, c.points, 8));
      }
      return true;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << r.error();
    EXPECT_FALSE(path_exists(out));
    remove_file_quietly(in);
  }
}

TEST(IndexToCopc, RemovesOnlyWhatItCreated) {
  test::TempDir dir;
  const std::string in = write_synthetic(dir, "in.las", 1, 5000);
  const std::string out = dir.file("out.copc.laz");
  // Another program creates the output while the octree is being built.
  auto r = index_to_copc(in, out, {4.0, 128}, [&](uint64_t, uint64_t) {
    // The check for an existing output has passed by now, so only creating the file exclusively
    // can notice this one; the bytes 4, 5, 6 must survive.
    if (!path_exists(out)) test::write_file_bytes(out, {4, 5, 6});
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(out + ": File exists", 0), 0u) << r.error();
  EXPECT_EQ(test::read_file_bytes(out), (std::vector<uint8_t>{4, 5, 6}));
  remove_file_quietly(out);
  // Cancelled in a write pass: the file this run made is removed.
  int calls = 0;
  // The first call, after the octree pass over 5,000 points, returns true; the second comes from
  // the write pass and returns false.
  auto c = index_to_copc(in, out, {4.0, 128}, [&](uint64_t, uint64_t) { return ++calls < 2; });
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "cancelled");
  EXPECT_FALSE(path_exists(out));
}

TEST(IndexToCopc, ReportsProgressOnOneScale) {
  test::TempDir dir;
  // Batches hold 1,000,000 points, so 1,500,000 make two.
  const std::string in = write_synthetic(dir, "in.las", 6, 1'500'000, 0, 3);
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto r = index_to_copc(in, dir.file("out.copc.laz"), {4.0, 128}, [&](uint64_t d, uint64_t t) {
    calls.push_back({d, t});
    return true;
  });
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_GE(calls.size(), 5u);
  // First pass (2 batches), write pass reads (2 batches), then compression.
  EXPECT_EQ(calls[0], (std::pair<uint64_t, uint64_t>{1'000'000, 3'000'000}));
  EXPECT_EQ(calls[1], (std::pair<uint64_t, uint64_t>{1'500'000, 3'000'000}));
  // The scale is twice the point count: 1,500,000 for the first pass and as many for writing. Of
  // the write share 65% goes to reading (650,000 after the first million, 975,000 after all) and
  // the remaining 525,000 to compression.
  EXPECT_EQ(calls[2], (std::pair<uint64_t, uint64_t>{1'500'000 + 650'000, 3'000'000}));
  EXPECT_EQ(calls[3], (std::pair<uint64_t, uint64_t>{1'500'000 + 975'000, 3'000'000}));
  EXPECT_EQ(calls.back(), (std::pair<uint64_t, uint64_t>{3'000'000, 3'000'000}));
  // Progress may stand still but must not go back.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
  // The scale saturates rather than wrapping for absurd counts.
  const WriteProgress w = WriteProgress::for_run(~uint64_t{0}, 3, 2);
  // Twice the largest 64-bit count does not fit, so the total stays at the maximum.
  EXPECT_EQ(w.total, ~uint64_t{0});
  EXPECT_EQ(w.after_compress(2, ~uint64_t{0}, ~uint64_t{0}), ~uint64_t{0});
}

TEST(IndexToCopc, WarnsWhenTheCrsIsOnlyGeoTiffKeys) {
  test::TempDir dir;
  struct Case {
    std::vector<uint16_t> ids;
    bool warns;
  };
  // 2112 is the WKT record: with it present the GeoTIFF keys are not the only source, and with
  // neither there is nothing to warn about.
  const Case cases[] = {
      {{34735, 34736}, true}, {{34735, 2112}, false}, {{}, false}, {{2112}, false}};
  int n = 0;
  for (const Case& c : cases) {
    LasHeader h = test::copc_fixture_header(1);
    for (uint16_t id : c.ids) {
      Vlr v;
      v.user_id = "LASF_Projection";
      v.record_id = id;
      v.data = {1, 0, 1, 0, 0, 0, 0, 0};
      h.vlrs.push_back(v);
    }
    const std::string in = dir.file("crs" + std::to_string(n) + ".las");
    test::write_point_file(in, h, test::random_records(h, 100, 2));
    // n goes up only here, so input and output of a case share a number.
    auto r = index_to_copc(in, dir.file("crs" + std::to_string(n++) + ".copc.laz"), {4.0, 128});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->find("\n  WARNING: the input gives its coordinate system only as GeoTIFF keys") !=
                  std::string::npos,
              c.warns)
        << *r;
  }
}

TEST(IndexToCopc, ReportsTheRunLineByLine) {
  test::TempDir dir;
  const std::string in = write_synthetic(dir, "in.las", 1, 20'000, 0, 6);
  const std::string out = dir.file("out.copc.laz");
  auto r = index_to_copc(in, out, {2.5, 16});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string& t = *r;
  // The opening lines are fixed for this input and compared whole, up to the first measured value.
  EXPECT_EQ(t.rfind("wrote " + out +
                        "\n  points          20000\n"
                        "  format          LAS 1.4, point format 6 (was 1.2 format 1)\n"
                        "                  COPC allows only formats 6, 7 and 8; flags, scan\n"
                        "                  angle and classification are converted, not copied\n"
                        "  octree          ",
                    0),
            0u)
      << t;
  // The remaining lines carry times, sizes and measured numbers, so only the fixed text between
  // them is looked for, each piece on its own and in no particular order.
  for (const char* line :
       {" m at the root, halving each level to ", "\n  root cube       centre ",
        "\n  collapsed       ",
        " nodes held fewer than 32 points and were merged\n                  into their parents, "
        "so a chunk is worth a seek\n  chunks          ",
        "\n  hierarchy       ", " in one page\n  index memory    ",
        " for the levels, of 2.5 GB allowed\n",
        "\n  passes          1 to build the octree, 1 to write it\n  time            ",
        " s to build the octree\n                  write pass 1: read ",
        " s to close the file\n  extent          X ", "\n  size            ", " KB (input ",
        " KB)\n  took            "}) {
    EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
  }
  EXPECT_EQ(t.find("coincident"), std::string::npos);
  EXPECT_EQ(t.back(), '\n');
}

TEST(CopcSizeText, SwitchesUnitsAtAMebibyteAndAGibibyte) {
  EXPECT_EQ(copc_size_text(0), "0.0 KB");
  // The unit is chosen before rounding: 1,048,575 bytes are 1023.999 KB, still below a mebibyte,
  // and print as 1024.0 KB.
  EXPECT_EQ(copc_size_text(1'048'575), "1024.0 KB");
  EXPECT_EQ(copc_size_text(1'048'576), "1.0 MB");
  EXPECT_EQ(copc_size_text(1'073'741'824), "1.00 GB");
}

TEST(CheckEntryLimits, RefusesANodeTooBigForItsEntry) {
  // 2,147,483,647 is the largest signed 32-bit value and still allowed.
  EXPECT_TRUE(check_entry_limits({{{0, 0, 0, 0}, 2147483647}}).ok());
  // The first node is within the limit, so the check has to go on past it and name the second.
  auto s = check_entry_limits({{{0, 0, 0, 0}, 5}, {{20, 7, 7, 7}, 3'000'000'000}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("node Key { level: 20, x: 7, y: 7, z: 7 } would hold 3000000000 "
                            "points, more than the 2147483647 a COPC hierarchy entry can count.",
                            0),
            0u)
      << s.error();
}

TEST(CopcPaths, RecogniseAndRenameTheWriteThenIndexOutputs) {
  // The name must end in .laz and contain copc, in either case and in the last path component
  // only, so copc/site.laz does not count; invalid UTF-8 is refused. The literal with \xff is
  // split because the c after it would be read as another hex digit.
  const std::pair<const char*, bool> copc[] = {{"site.COPC.LAZ", true},
                                               {"SITE.COPC.LAZ", true},
                                               {"mycopcdata.laz", true},
                                               {"out/x.copc.laz", true},
                                               {"site.copc.las", false},
                                               {"copc/site.laz", false},
                                               {"copc.laz", true},
                                               {".laz", false},
                                               {"", false},
                                               {"dir/", false},
                                               {"a\xff"
                                                "copc.laz",
                                                false}};
  for (auto [path, want] : copc) EXPECT_EQ(is_copc_output_path(path), want) << path;
  // A final .laz in either case gives way to the new ending, and another extension is kept before
  // it. An empty name or one that is not valid UTF-8 becomes output, in the same directory.
  const std::pair<const char*, const char*> pending[] = {
      {"D:\\out\\site.COPC.LAZ", "D:\\out\\site.COPC.pending-index.laz"},
      {"a.las", "a.las.pending-index.laz"},
      {"/data/site.copc.laz", "/data/site.copc.pending-index.laz"},
      {"dir/.laz", "dir/.pending-index.laz"},
      {"dir/", "dir/output.pending-index.laz"},
      {"", "output.pending-index.laz"},
      {"dir/bad\xff.laz", "dir/output.pending-index.laz"}};
  for (auto [path, want] : pending) EXPECT_EQ(pending_output_path(path), want) << path;
}

}  // namespace
}  // namespace ferlo
