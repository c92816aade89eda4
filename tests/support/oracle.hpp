// The independent decoders of tests/oracle (laz-perf and copc under node), run from tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ferlo::test {

// True when node runs and tests/oracle/ready.mjs finds both pinned packages installed at
// their versions and loading. Tests do not ask this directly: they go through
// oracle_required() (or FERLO_REQUIRE_ORACLE), so that no comparison is dropped silently.
bool oracle_available();

// Every use of the oracle goes through here. True when it can be used; otherwise the current
// test fails when the environment variable CI is set (a CI run must not pass by leaving the
// independent check out) and is marked skipped otherwise, and the answer is false. The test
// may go on with its other checks either way.
bool oracle_required();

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

// Leaves the current test (or helper) when the oracle cannot be used (see oracle_required).
#define FERLO_REQUIRE_ORACLE()                     \
  do {                                             \
    if (!::ferlo::test::oracle_required()) return; \
  } while (0)

}  // namespace ferlo::test
