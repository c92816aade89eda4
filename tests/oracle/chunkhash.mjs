// node chunkhash.mjs [--copc] FORMAT RECORD_LENGTH COUNT FILE
// Decodes ONE LAZ chunk (the bytes of FILE, as a COPC node or one entry of a chunk table
// holds it) into COUNT records of point format FORMAT, RECORD_LENGTH bytes each (extra bytes
// included), and prints the SHA-256 (hex) of the records.
//
// By default the chunk goes to laz-perf's ChunkDecoder directly. The decoder is given no
// length, so the chunk is decoded twice, once followed by zero bytes and once by 0xFF bytes:
// a chunk that is complete never needs what follows it, and differing records mean the chunk
// ends too early. With --copc the chunk goes through the copc package's
// Las.PointData.decompressChunk instead (the path a COPC viewer takes for a node).
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { createLazPerf } = require('laz-perf');

const SUPPORTED_FORMATS = new Set([0, 1, 2, 3, 6, 7, 8]);
const PADDING = 4096;

function decodeDirect(lazPerf, chunk, format, recordLength, count, fill) {
  const out = new Uint8Array(count * recordLength);
  const chunkPtr = lazPerf._malloc(chunk.length + PADDING);
  const pointPtr = lazPerf._malloc(Math.max(recordLength, 1));
  const decoder = new lazPerf.ChunkDecoder();
  try {
    lazPerf.HEAPU8.set(chunk, chunkPtr);
    lazPerf.HEAPU8.fill(fill, chunkPtr + chunk.length, chunkPtr + chunk.length + PADDING);
    decoder.open(format, recordLength, chunkPtr);
    for (let i = 0; i < count; ++i) {
      decoder.getPoint(pointPtr);
      // HEAPU8 is looked up each time: the heap may have grown and been replaced.
      out.set(lazPerf.HEAPU8.subarray(pointPtr, pointPtr + recordLength), i * recordLength);
    }
  } finally {
    decoder.delete();
    lazPerf._free(pointPtr);
    lazPerf._free(chunkPtr);
  }
  return out;
}

async function decodeViaCopc(chunk, format, recordLength, count) {
  const { Las } = require('copc');
  const lazPerf = await Las.PointData.createLazPerf();
  return Las.PointData.decompressChunk(
    chunk,
    { pointCount: count, pointDataRecordFormat: format, pointDataRecordLength: recordLength },
    lazPerf,
  );
}

async function hashChunk(viaCopc, format, recordLength, count, path) {
  if (!SUPPORTED_FORMATS.has(format)) throw new Error(`point format ${format} is not decoded by laz-perf`);
  const chunk = new Uint8Array(readFileSync(path));
  let records;
  if (viaCopc) {
    records = await decodeViaCopc(chunk, format, recordLength, count);
  } else {
    const lazPerf = await createLazPerf();
    records = decodeDirect(lazPerf, chunk, format, recordLength, count, 0x00);
    const again = decodeDirect(lazPerf, chunk, format, recordLength, count, 0xff);
    if (Buffer.compare(Buffer.from(records), Buffer.from(again)) !== 0) {
      throw new Error('the decoded records depend on the bytes after the chunk: the chunk ends too early');
    }
  }
  if (records.length !== count * recordLength) {
    throw new Error(`decoded ${records.length} bytes, expected ${count * recordLength}`);
  }
  return createHash('sha256').update(records).digest('hex');
}

function wholeNumber(text, what) {
  if (!/^[0-9]+$/.test(text ?? '')) throw new Error(`${what} must be a whole number, not "${text}"`);
  return Number(text);
}

const args = process.argv.slice(2);
const viaCopc = args.includes('--copc');
const rest = args.filter((a) => a !== '--copc');
if (rest.length !== 4) {
  process.stderr.write('usage: node chunkhash.mjs [--copc] FORMAT RECORD_LENGTH COUNT FILE\n');
  process.exit(1);
}
try {
  const format = wholeNumber(rest[0], 'FORMAT');
  const recordLength = wholeNumber(rest[1], 'RECORD_LENGTH');
  const count = wholeNumber(rest[2], 'COUNT');
  process.stdout.write(`${await hashChunk(viaCopc, format, recordLength, count, rest[3])}\n`);
} catch (e) {
  process.stderr.write(`chunkhash: ${rest[3]}: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
}
