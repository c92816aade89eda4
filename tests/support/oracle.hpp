// The independent decoders of tests/oracle (laz-perf and copc under node), run from tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace ferlo::test {

// True when node runs and the pinned packages are installed in tests/oracle/node_modules.
bool oracle_available();

// The SHA-256 (hex) of the raw point records of a LAZ file as laz-perf decodes them; empty
// when the oracle fails or is missing.
std::string oracle_laz_hash(const std::string& path);

// The SHA-256 (hex) of the `count` records of `record_length` bytes that laz-perf decodes from
// ONE LAZ chunk (the whole content of `chunk_file`) of a point format; with via_copc the chunk
// goes through the copc package's single-chunk decoder instead of laz-perf's ChunkDecoder.
// Empty when the oracle fails or is missing.
std::string oracle_chunk_hash(const std::string& chunk_file, int point_format, int record_length,
                              size_t count, bool via_copc = false);

// The JSON report of copccheck.mjs on a COPC file (its "ok" member says whether every check
// passed); empty when the file could not be read at all or the oracle is missing.
std::string oracle_copc_check(const std::string& path);

// The digest copccheck.mjs prints as records.sorted_sha256: the SHA-256 of the sorted hex
// SHA-256 of each record, each followed by "\n". Equal digests mean equal multisets of records.
std::string record_multiset_digest(const uint8_t* records, size_t count, size_t record_length);

// Where the oracle is needed: without it a test fails when the environment variable CI is set
// (a CI run must not pass by skipping) and is skipped otherwise.
#define FERLO_REQUIRE_ORACLE()                                                          \
  do {                                                                                  \
    if (!::ferlo::test::oracle_available()) {                                           \
      if (std::getenv("CI") != nullptr) {                                               \
        FAIL() << "the node oracle is missing: run tests/oracle/install.sh";            \
      }                                                                                 \
      GTEST_SKIP() << "the node oracle is missing (node or tests/oracle/node_modules)"; \
    }                                                                                   \
  } while (0)

}  // namespace ferlo::test
