// node ready.mjs
// Exits 0 when both pinned decoders are installed here at the versions package.json pins and
// load (laz-perf's WebAssembly module starts, the copc package exposes its reader); otherwise
// prints what is wrong on standard error and exits 1. install.sh and the tests ask it, so a
// half-installed or out-of-date node_modules never counts as an oracle.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

function installedVersion(name) {
  try {
    return JSON.parse(readFileSync(join(here, 'node_modules', name, 'package.json'), 'utf8')).version;
  } catch {
    return null;
  }
}

async function check() {
  const pinned = JSON.parse(readFileSync(join(here, 'package.json'), 'utf8')).dependencies;
  const problems = [];
  for (const [name, version] of Object.entries(pinned)) {
    const installed = installedVersion(name);
    if (installed === null) problems.push(`${name} ${version} is not installed`);
    else if (installed !== version) problems.push(`${name} is ${installed}, not the pinned ${version}`);
  }
  if (problems.length > 0) return problems;
  try {
    const { createLazPerf } = require('laz-perf');
    const lazPerf = await createLazPerf();
    if (typeof lazPerf.LASZip !== 'function') problems.push('laz-perf loads without its LASZip reader');
  } catch (e) {
    problems.push(`laz-perf does not load: ${e && e.message ? e.message : e}`);
  }
  try {
    const { Copc, Hierarchy } = require('copc');
    if (typeof Copc.create !== 'function' || typeof Hierarchy.parse !== 'function') {
      problems.push('copc loads without its reader');
    }
  } catch (e) {
    problems.push(`copc does not load: ${e && e.message ? e.message : e}`);
  }
  return problems;
}

const problems = await check();
if (problems.length > 0) {
  process.stderr.write(`${problems.join('; ')}\n`);
  process.exit(1);
}
process.stdout.write('ready\n');
