#!/usr/bin/env bash
# Seeds for the geoid grid fuzz target: small GTX files in both byte orders, a GGF file, and
# GeoTIFFs that GDAL writes from them in several compressions and layouts, each behind the
# target's 1-byte reader selector (0 GTX, 1 GGF, 2 GeoTIFF).
set -euo pipefail
out=${1:?usage: make_grid_seeds.sh OUT_DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import math, struct, sys
work = sys.argv[1]
rows, cols, lat0, lon0, d = 6, 5, 13.0, 100.0, 0.25
vals = [-30 + math.sin(r) + math.cos(c) for r in range(rows) for c in range(cols)]
vals[7] = -88.8888
for order, name in (('>', 'be'), ('<', 'le')):
    head = struct.pack(order + 'ddddii', lat0, lon0, d, d, rows, cols)
    open(f'{work}/{name}.gtx', 'wb').write(head + struct.pack(order + f'{rows*cols}f', *vals))
ggf = bytearray(104)
ggf[2:15] = b'TNL GRID FILE'
ggf[48:104] = struct.pack('<ddddddii', lat0, lat0 + d * (rows - 1), lon0, lon0 + d * (cols - 1),
                          d, d, rows, cols)
open(f'{work}/grid.ggf', 'wb').write(bytes(ggf) + struct.pack(f'<{rows*cols}f', *vals))
PY
printf '\x00' | cat - "$work/be.gtx" > "$out/gtx_be"
printf '\x00' | cat - "$work/le.gtx" > "$out/gtx_le"
printf '\x01' | cat - "$work/grid.ggf" > "$out/ggf"
i=0
for opts in "-co COMPRESS=NONE" "-co COMPRESS=LZW -co PREDICTOR=3" "-co COMPRESS=DEFLATE -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16" "-co COMPRESS=PACKBITS -co BLOCKYSIZE=1" "-ot Float64" "-mo AREA_OR_POINT=Point" "-b 1 -b 1 -co INTERLEAVE=BAND" "-ot Int16"; do
  gdal_translate -q $opts "$work/be.gtx" "$work/g$i.tif"
  printf '\x02' | cat - "$work/g$i.tif" > "$out/tif_$i"
  i=$((i + 1))
done
