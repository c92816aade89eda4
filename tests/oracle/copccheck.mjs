// node copccheck.mjs FILE
// Opens a COPC file with the `copc` package (which decodes with laz-perf) and prints one JSON
// object: the header facts, the info record, every hierarchy page and node, the outcome of
// each check and a digest of the multiset of raw point records.
//
// Checks: every node decodes; the nodes' byte ranges tile the point data between its start
// and the chunk table; the records of the nodes, taken in file order, are exactly the records
// a whole-file decode yields (so each node's point count is its chunk's); the counts add up
// to the header's; every node's parent exists; every point lies inside its node's cube (with
// a tolerance of one scale step for the rounding to integer coordinates).
//
// records.sorted_sha256 is the SHA-256 of the text made of the lower-case hex SHA-256 of each
// raw record, sorted, each followed by "\n": two files hold the same multiset of records
// exactly when it matches. With --records the sorted per-record hashes are listed as well.
//
// Exit status: 0 when every check passes, 1 otherwise (or when the file cannot be read).
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Copc, Hierarchy, Bounds, Key } = require('copc');
const { createLazPerf } = require('laz-perf');

function compareKeys(a, b) {
  return Key.compare(Key.create(a), Key.create(b));
}

// Every page and node, walking child pages from the root page.
function loadHierarchy(bytes, root) {
  const pages = [];
  const nodes = {};
  const pending = [{ key: '0-0-0-0', page: root }];
  while (pending.length > 0) {
    const { key, page } = pending.shift();
    const end = page.pageOffset + page.pageLength;
    if (end > bytes.length) throw new Error(`hierarchy page ${key} runs past the end of the file`);
    const subtree = Hierarchy.parse(bytes.subarray(page.pageOffset, end));
    pages.push({
      key,
      offset: page.pageOffset,
      length: page.pageLength,
      entries: page.pageLength / 32,
      nodes: Object.keys(subtree.nodes).length,
    });
    for (const [k, n] of Object.entries(subtree.nodes)) {
      if (nodes[k]) throw new Error(`node ${k} appears twice in the hierarchy`);
      nodes[k] = n;
    }
    for (const [k, p] of Object.entries(subtree.pages)) pending.push({ key: k, page: p });
  }
  return { pages, nodes };
}

function decodeWholeFile(lazPerf, bytes, count, recordLength) {
  const filePtr = lazPerf._malloc(bytes.length);
  const pointPtr = lazPerf._malloc(recordLength);
  const reader = new lazPerf.LASZip();
  const out = new Uint8Array(count * recordLength);
  try {
    lazPerf.HEAPU8.set(bytes, filePtr);
    reader.open(filePtr, bytes.length);
    for (let i = 0; i < count; ++i) {
      reader.getPoint(pointPtr);
      out.set(lazPerf.HEAPU8.subarray(pointPtr, pointPtr + recordLength), i * recordLength);
    }
  } finally {
    reader.delete();
    lazPerf._free(pointPtr);
    lazPerf._free(filePtr);
  }
  return out;
}

function pointsOutside(records, count, recordLength, header, cube) {
  const dv = new DataView(records.buffer, records.byteOffset, records.byteLength);
  const tol = header.scale;
  let outside = 0;
  for (let i = 0; i < count; ++i) {
    const at = i * recordLength;
    const p = [0, 1, 2].map((a) => dv.getInt32(at + 4 * a, true) * header.scale[a] + header.offset[a]);
    for (let a = 0; a < 3; ++a) {
      if (p[a] < cube[a] - tol[a] || p[a] > cube[a + 3] + tol[a]) {
        ++outside;
        break;
      }
    }
  }
  return outside;
}

function recordDigest(records, recordLength, listThem) {
  const hashes = [];
  for (let at = 0; at < records.length; at += recordLength) {
    hashes.push(createHash('sha256').update(records.subarray(at, at + recordLength)).digest('hex'));
  }
  hashes.sort();
  const all = createHash('sha256');
  for (const h of hashes) all.update(`${h}\n`);
  const digest = { count: hashes.length, sorted_sha256: all.digest('hex') };
  if (listThem) digest.sorted = hashes;
  return digest;
}

function checkTiling(sorted, pointDataStart, chunkTableOffset, failures) {
  let expected = pointDataStart;
  for (const [key, n] of sorted) {
    if (n.pointCount === 0) continue;
    if (n.pointDataOffset !== expected) {
      failures.push(`node ${key} starts at ${n.pointDataOffset}, the previous chunk ends at ${expected}`);
    }
    expected = n.pointDataOffset + n.pointDataLength;
  }
  if (expected !== chunkTableOffset) {
    failures.push(`the last chunk ends at ${expected}, the chunk table starts at ${chunkTableOffset}`);
  }
}

async function check(path, listRecords) {
  const bytes = readFileSync(path);
  const copc = await Copc.create(path);
  const { header, info } = copc;
  const format = header.pointDataRecordFormat;
  const recordLength = header.pointDataRecordLength;
  const { pages, nodes } = loadHierarchy(bytes, info.rootHierarchyPage);
  const failures = [];
  const byOffset = Object.entries(nodes).sort((a, b) => a[1].pointDataOffset - b[1].pointDataOffset);

  const lazPerf = await createLazPerf();
  let total = 0;
  let outside = 0;
  const nodeRecords = [];
  for (const [key, node] of byOffset) {
    total += node.pointCount;
    if (key !== '0-0-0-0' && !nodes[Key.toString(Key.up(key))]) {
      failures.push(`node ${key} has no parent in the hierarchy`);
    }
    if (node.pointCount === 0) continue;
    let records;
    try {
      records = await Copc.loadPointDataBuffer(path, header, node, lazPerf);
    } catch (e) {
      failures.push(`node ${key} does not decode: ${e && e.message ? e.message : e}`);
      continue;
    }
    nodeRecords.push(records);
    const cube = Bounds.stepTo(info.cube, Key.create(key));
    const n = pointsOutside(records, node.pointCount, recordLength, header, cube);
    if (n > 0) failures.push(`node ${key}: ${n} points lie outside its cube`);
    outside += n;
  }
  if (total !== header.pointCount) {
    failures.push(`the nodes hold ${total} points, the header says ${header.pointCount}`);
  }
  const pointDataStart = header.pointDataOffset + 8;
  const chunkTableOffset = Number(bytes.readBigInt64LE(header.pointDataOffset));
  checkTiling(byOffset, pointDataStart, chunkTableOffset, failures);

  const joined = new Uint8Array(nodeRecords.reduce((s, r) => s + r.length, 0));
  let at = 0;
  for (const r of nodeRecords) {
    joined.set(r, at);
    at += r.length;
  }
  const whole = decodeWholeFile(lazPerf, bytes, header.pointCount, recordLength);
  const sameAsWhole = whole.length === joined.length && Buffer.compare(Buffer.from(whole), Buffer.from(joined)) === 0;
  if (!sameAsWhole) failures.push('the nodes decoded one by one differ from the whole-file decode');

  const sortedKeys = Object.keys(nodes).sort(compareKeys);
  return {
    file: path,
    header: {
      version: `${header.majorVersion}.${header.minorVersion}`,
      point_format: format,
      record_length: recordLength,
      point_count: header.pointCount,
      scale: header.scale,
      offset: header.offset,
      min: header.min,
      max: header.max,
      evlr_count: header.evlrCount,
    },
    info: {
      cube: info.cube,
      spacing: info.spacing,
      root_page_offset: info.rootHierarchyPage.pageOffset,
      root_page_length: info.rootHierarchyPage.pageLength,
      gps_time_range: info.gpsTimeRange,
    },
    wkt: copc.wkt ?? null,
    page_count: pages.length,
    pages,
    node_count: sortedKeys.length,
    max_depth: Math.max(...sortedKeys.map((k) => Key.create(k)[0])),
    nodes: sortedKeys.map((k) => ({
      key: k,
      point_count: nodes[k].pointCount,
      byte_size: nodes[k].pointDataLength,
      offset: nodes[k].pointDataOffset,
    })),
    node_point_total: total,
    points_outside_cubes: outside,
    nodes_match_whole_file: sameAsWhole,
    records: recordDigest(whole, recordLength, listRecords),
    failures,
    ok: failures.length === 0,
  };
}

const args = process.argv.slice(2);
const listRecords = args.includes('--records');
const files = args.filter((a) => a !== '--records');
if (files.length !== 1) {
  process.stderr.write('usage: node copccheck.mjs [--records] FILE\n');
  process.exit(1);
}
try {
  const report = await check(files[0], listRecords);
  process.stdout.write(`${JSON.stringify(report, null, 1)}\n`);
  process.exit(report.ok ? 0 : 1);
} catch (e) {
  process.stderr.write(`copccheck: ${files[0]}: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
}
