// node lazhash.mjs FILE
// Decodes a LAZ file with laz-perf and prints the SHA-256 (hex) of its raw point records,
// concatenated in file order, each at the header's full record length (extra bytes included).
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { createLazPerf } = require('laz-perf');

const SUPPORTED_FORMATS = new Set([0, 1, 2, 3, 6, 7, 8]);

function headerFacts(bytes) {
  if (bytes.length < 227 || bytes.toString('latin1', 0, 4) !== 'LASF') {
    throw new Error('not a LAS/LAZ file (no LASF signature)');
  }
  const minor = bytes.readUInt8(25);
  const rawFormat = bytes.readUInt8(104);
  const legacyCount = bytes.readUInt32LE(107);
  const count =
    minor >= 4 && bytes.length >= 255 ? Number(bytes.readBigUInt64LE(247)) : legacyCount;
  return {
    format: rawFormat & 0x3f,
    compressed: (rawFormat & 0x80) !== 0,
    recordLength: bytes.readUInt16LE(105),
    count,
  };
}

async function hashPoints(path) {
  const bytes = readFileSync(path);
  const facts = headerFacts(bytes);
  if (!facts.compressed) throw new Error('the point format byte says the file is not compressed');
  if (!SUPPORTED_FORMATS.has(facts.format)) {
    throw new Error(`point format ${facts.format} is not decoded by laz-perf`);
  }
  const lazPerf = await createLazPerf();
  const filePtr = lazPerf._malloc(bytes.length);
  const pointPtr = lazPerf._malloc(Math.max(facts.recordLength, 1));
  const reader = new lazPerf.LASZip();
  const hash = createHash('sha256');
  try {
    lazPerf.HEAPU8.set(bytes, filePtr);
    reader.open(filePtr, bytes.length);
    const decodedLength = reader.getPointLength();
    const decodedCount = reader.getCount();
    if (decodedLength !== facts.recordLength) {
      throw new Error(`laz-perf decodes ${decodedLength}-byte records, the header says ${facts.recordLength}`);
    }
    if (decodedCount !== facts.count) {
      throw new Error(`laz-perf sees ${decodedCount} points, the header says ${facts.count}`);
    }
    for (let i = 0; i < facts.count; ++i) {
      reader.getPoint(pointPtr);
      // HEAPU8 is looked up each time: the heap may have grown and been replaced.
      hash.update(lazPerf.HEAPU8.subarray(pointPtr, pointPtr + facts.recordLength));
    }
  } finally {
    reader.delete();
    lazPerf._free(pointPtr);
    lazPerf._free(filePtr);
  }
  return hash.digest('hex');
}

const path = process.argv[2];
if (!path || process.argv.length !== 3) {
  process.stderr.write('usage: node lazhash.mjs FILE\n');
  process.exit(1);
}
try {
  process.stdout.write(`${await hashPoints(path)}\n`);
} catch (e) {
  process.stderr.write(`lazhash: ${path}: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
}
