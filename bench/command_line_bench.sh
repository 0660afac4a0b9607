#!/usr/bin/env bash
# Wall time of "vantrell --version" and "vantrell --help" against /bin/true as the floor, measured
# side by side in one hyperfine run. Prints "name value unit floor ratio" lines; the figures are
# medians, which a busy shared machine disturbs less than means.
set -euo pipefail
build=${1:?usage: command_line_bench.sh BUILD_DIR}
binary="$build/src/vantrell"
[ -x "$binary" ] || { echo "no vantrell binary in $build/src" >&2; exit 1; }
results=$(mktemp)
trap 'rm -f "$results"' EXIT

hyperfine --shell=none --warmup 50 --min-runs 500 --style none --export-json "$results" \
  --command-name floor /bin/true \
  --command-name version "$binary --version" \
  --command-name help "$binary --help" >/dev/null

python3 - "$results" <<'PY'
import json, sys
runs = {entry["command"]: entry for entry in json.load(open(sys.argv[1]))["results"]}
floor = runs["floor"]["median"] * 1000
for name in ("version", "help"):
    value = runs[name]["median"] * 1000
    print(f"cli_{name}_wall {value:.3g} ms {floor:.3g} {value / floor:.3f}")
PY
