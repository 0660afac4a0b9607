#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate signed by it, for tests.
# Usage: make_test_ca.sh OUTDIR HOST...   (127.0.0.1 and localhost are always included)
# Writes OUTDIR/ca.pem, ca.key, server.pem, server.key.
set -euo pipefail
out=$1; shift
# On a Mac, Homebrew's OpenSSL 3 (scripts/setup installs it): the system's LibreSSL openssl lacks
# "req -addext".
openssl=openssl
if [ "$(uname -s)" = Darwin ]; then
  openssl=''
  for candidate in /opt/homebrew/opt/openssl@3/bin/openssl /usr/local/opt/openssl@3/bin/openssl; do
    [ -n "$openssl" ] || [ ! -x "$candidate" ] || openssl=$candidate
  done
  [ -n "$openssl" ] || { echo "make_test_ca.sh: Homebrew's openssl@3 is needed (scripts/setup)" >&2; exit 1; }
fi
mkdir -p "$out"
san="DNS:localhost,IP:127.0.0.1"
for host in "$@"; do san="$san,DNS:$host"; done
"$openssl" req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vantrell test CA" \
  -keyout "$out/ca.key" -out "$out/ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
"$openssl" req -newkey rsa:2048 -nodes -subj "/CN=${1:-localhost}" \
  -keyout "$out/server.key" -out "$out/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$out/server.ext"
"$openssl" x509 -req -in "$out/server.csr" -CA "$out/ca.pem" -CAkey "$out/ca.key" -CAcreateserial \
  -days 2 -extfile "$out/server.ext" -out "$out/server.pem" 2>/dev/null
rm -f "$out/server.csr" "$out/server.ext"
