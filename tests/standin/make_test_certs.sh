#!/usr/bin/env bash
# Makes throwaway, test-only TLS material in the directory given as the only argument:
#   ca.pem                                  test CA
#   server.pem, server.key                  for 127.0.0.1 (IP SAN), issued by ca.pem
#   wrong-host.pem, wrong-host.key          for the name wrong-host.zelkora.test, issued by ca.pem
#   other-ca.pem                            a second, unrelated test CA
#   other-ca-server.pem, other-ca-server.key  for 127.0.0.1, issued by other-ca.pem
# Everything is made anew in a scratch directory and then moved into place, so a reader
# never sees half of a set.
set -euo pipefail

out=${1:?usage: make_test_certs.sh <directory>}
openssl=${OPENSSL:-openssl}
mkdir -p "$out"
out=$(cd "$out" && pwd)  # the moves below run from the scratch directory
work=$(mktemp -d "$out/.make.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

make_ca() {  # name, subject
  "$openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}

make_leaf() {  # name, issuer, subjectAltName
  "$openssl" req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.csr" -subj "/CN=$1 (test only)" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$3" >"$1.ext"
  "$openssl" x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

make_ca ca "Zelkora test-only CA"
make_ca other-ca "Zelkora second test-only CA"
make_leaf server ca IP:127.0.0.1
make_leaf wrong-host ca DNS:wrong-host.zelkora.test
make_leaf other-ca-server other-ca IP:127.0.0.1

"$openssl" verify -CAfile ca.pem server.pem wrong-host.pem >/dev/null
"$openssl" verify -CAfile other-ca.pem other-ca-server.pem >/dev/null

for f in ca.pem other-ca.pem server.pem server.key wrong-host.pem wrong-host.key \
  other-ca-server.pem other-ca-server.key; do
  mv -f "$f" "$out/$f"
done
