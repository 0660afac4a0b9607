#!/usr/bin/env bash
# The whole job in the simulated Mac with a 64 MiB image: the tool (download with digest check,
# into a private folder, attach there, copy into a private staging folder beside the installed
# bundle, put in place, detach, remove the private folder, configuration file) against a shell
# script that does the same steps with curl, the stand-in hdiutil, cp, mv and printf, and checks the
# digest as the tool does, with
# openssl (the same libcrypto; coreutils' sha256sum is several times slower). Both run in one
# sandbox, one after the other in every round, each on an empty /Applications and /tmp. Prints
# "name value unit floor ratio" with the medians; the floor is the script.
# Usage: bench/run_bench.sh BENCH_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
if [ "$(uname -s)" != Linux ]; then
  echo "run_bench.sh: the simulated Mac needs Linux (bubblewrap); skipped" >&2
  exit 0
fi
simulated="$build/bench/vantrell_simulated_64mib"
rounds=${VANTRELL_BENCH_ROUNDS:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrell-run-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
bench="$work/mac/Users/admin/bench"
mkdir -p "$bench"
version=$("$root/scripts/rustdesk-version")
image=rustdesk-$version-aarch64.dmg
digest=$(sha256sum "$simulated/$image" | cut -d' ' -f1)

cat > "$bench/job.sh" <<EOF
#!/bin/bash
# What the tool does, as a shell script.
set -u
plist=/Applications/RustDesk.app/Contents/Info.plist
if [ -f "\$plist" ] && /usr/libexec/PlistBuddy -c "Print :CFBundleShortVersionString" "\$plist" | grep -q '^1\\.'; then
  exit 0
fi
work=\$(mktemp -d /tmp/vantrell-XXXXXX)
partial=\$(mktemp "\$work/$image.XXXXXX")
if curl --silent --show-error --fail --location --max-time 100 --output "\$partial" \\
    https://github.com/rustdesk/rustdesk/releases/download/$version/$image &&
   [ "\$(openssl dgst -sha256 -r "\$partial" | cut -d' ' -f1)" = $digest ]; then
  mv "\$partial" "\$work/$image"
  mkdir "\$work/RustDesk"
  if /usr/bin/hdiutil attach "\$work/$image" -mountpoint "\$work/RustDesk" -nobrowse -noautoopen -readonly \\
      -verbose >/dev/null; then
    staging=\$(mktemp -d /Applications/.RustDesk.vantrell-XXXXXX)
    /bin/cp -R "\$work/RustDesk/RustDesk.app/." "\$staging" && chmod 755 "\$staging" &&
      mv "\$staging" /Applications/RustDesk.app
    /usr/bin/hdiutil detach "\$work/RustDesk" >/dev/null
  fi
fi
rm -rf "\$work"
printf "rendezvous_server = '%s'\\r\\nnat_type = 1\\r\\nserial = 3\\r\\n\\r\\n[options]\\r\\nkey = '%s'\\r\\nrelay-server = '%s'\\r\\nallow-remote-config-modification = 'Y'\\r\\ncustom-rendezvous-server = '%s'\\r\\nverification-method = 'use-permanent-password'\\r\\nrendezvous-servers = 'rs-ny.rustdesk.com,rs-sg.rustdesk.com,rs-cn.rustdesk.com'" \\
  rustdesk.example.com:21116 Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4= rustdesk.example.com:21117 \\
  rustdesk.example.com:21116 > /tmp/RustDesk2.toml
for home in /var/root /Users/admin; do
  mkdir -p "\$home/Library/Preferences/com.carriez.RustDesk"
  cp /tmp/RustDesk2.toml "\$home/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"
done
rm /tmp/RustDesk2.toml
EOF

cat > "$bench/rounds.sh" <<'EOF'
#!/bin/bash
# Runs the tool and the script alternately, $1 rounds, each leaving nothing in /tmp; prints one
# line "TOOL_SECONDS SCRIPT_SECONDS" a round.
set -eu
config=/Users/admin/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml
fresh() { rm -rf /Applications/RustDesk.app "$config" /var/root/Library; }
check() {
  [ -x /Applications/RustDesk.app/Contents/MacOS/RustDesk ] && [ -z "$(ls -A /tmp)" ] &&
    [ -f "$config" ] || { echo "run_bench.sh: $1 did not do the whole job" >&2; exit 1; }
}
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
for _ in $(seq "$1"); do
  fresh; start=$EPOCHREALTIME
  /opt/vantrell/vantrell >/dev/null
  tool=$(seconds "$start" "$EPOCHREALTIME"); check vantrell
  cmp -s "$config" /Users/admin/bench/expected.toml || { echo "run_bench.sh: configuration files differ" >&2; exit 1; }
  fresh; start=$EPOCHREALTIME
  bash /Users/admin/bench/job.sh
  script=$(seconds "$start" "$EPOCHREALTIME"); check job.sh
  cmp -s "$config" /Users/admin/bench/expected.toml || { echo "run_bench.sh: configuration files differ" >&2; exit 1; }
  echo "$tool $script"
done
EOF
printf "rendezvous_server = 'rustdesk.example.com:21116'\r\nnat_type = 1\r\nserial = 3\r\n\r\n[options]\r\nkey = 'Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4='\r\nrelay-server = 'rustdesk.example.com:21117'\r\nallow-remote-config-modification = 'Y'\r\ncustom-rendezvous-server = 'rustdesk.example.com:21116'\r\nverification-method = 'use-permanent-password'\r\nrendezvous-servers = 'rs-ny.rustdesk.com,rs-sg.rustdesk.com,rs-cn.rustdesk.com'" \
  > "$bench/expected.toml"

"$root/scripts/simulated-mac" --state "$work/mac" --user admin --tool "$simulated/build/src/vantrell" \
  --image "$simulated/$image" --preload "$simulated/libdarwin_uname.so" \
  -- bash /Users/admin/bench/rounds.sh "$rounds" > "$work/rounds.txt"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
tool=$(cut -d' ' -f1 < "$work/rounds.txt" | median)
script=$(cut -d' ' -f2 < "$work/rounds.txt" | median)
awk -v t="$tool" -v s="$script" 'BEGIN {
  printf "run.whole_job_64MiB_image %.6g ms %.6g %.3f\n", t * 1000, s * 1000, t / s
}'
