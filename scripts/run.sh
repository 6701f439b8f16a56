#!/usr/bin/env bash
# Usage: scripts/run.sh
#        scripts/run.sh -h | --help
# The main job: installs the dependencies, builds the library and the program, and
# runs a short session with the program: local key and signature commands, then
# signed service commands against the stand-in ledger service, started on 127.0.0.1
# with throwaway certificates and stopped at the end.
# ZELKORA_BUILD_DIR names the build folder (default build-demo).
set -euo pipefail

. "$(dirname "$0")/lib/usage.bash"
no_arguments "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKORA_BUILD_DIR:-$root/build-demo}
certs=$build/demo-certs

bash "$root/scripts/install-deps.sh"
mkdir -p "$build"
bash "$root/tests/standin/make_test_certs.sh" "$certs"
# The program trusts the stand-in's throwaway CA; a build for the real service sets
# ZELKORA_DOMAIN, ZELKORA_KIP_PUBKEY and ZELKORA_VOR_PUBKEY instead (see README).
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELKORA_CA_BUNDLE="$certs/ca.pem" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target Zelkora_SDK zelkora_cli zelkora_standin

echo
echo "== the library installed, and consumers built against it"
bash "$root/tests/install/run.sh" "$build"

cli=$build/zelkora_cli
# Shows a command line of the program.
show() {
  printf '\n$ zelkora_cli'
  printf " '%s'" "$@"
  printf '\n'
}
# Shows the command line, then runs the program.
run() {
  show "$@"
  "$cli" "$@"
}

echo
echo "== local commands"
show tGeneratePairkey
pair=$("$cli" tGeneratePairkey)
printf '%s\n' "$pair"
prv=$(printf '%s\n' "$pair" | sed -n 's/.*"private_key":"\([^"]*\)".*/\1/p')
pub=$(printf '%s\n' "$pair" | sed -n 's/.*"public_key":"\([^"]*\)".*/\1/p')
run tGenerateAddrByPrvkey "[\"$prv\"]"
show tSignString "$prv" "hello ledger"
signed=$("$cli" tSignString "$prv" "hello ledger")
printf '%s\n' "$signed"
sign=$(printf '%s\n' "$signed" | sed -n 's/.*"sign":"\([^"]*\)".*/\1/p')
run tVerifySign "$pub" "hello ledger" "$sign"

echo
echo "== service commands against the stand-in"
port_file=$build/standin.port
rm -f "$port_file" "$build/standin.log"
"$build/tests/zelkora_standin" --cert "$certs/server.pem" --key "$certs/server.key" \
  --port-file "$port_file" --log "$build/standin.log" >/dev/null &
standin=$!
trap 'kill "$standin" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.1; done
[ -s "$port_file" ] || { echo "the stand-in did not start" >&2; exit 1; }
domain=127.0.0.1:$(cat "$port_file")

# The stand-in knows its test client by this test-only key.
client_key=$(sed -n 's/^client_private=//p' "$root/tests/standin/test_only_keys.txt")
digest=$(printf 'entry one' | openssl dgst -sha256 -r | cut -d' ' -f1)
run tKipAppend demo-merchant "$client_key" \
  "[{\"version\":\"1\",\"chain_id\":\"c1\",\"ledger_id\":\"l1\",\"info_key\":\"k1\",\"info_version\":\"1\",\"state\":\"0\",\"content\":{\"text\":\"entry one\"},\"notes\":{\"by\":\"demo\"},\"commit_time\":\"2026-12-15 09:00:00\",\"private_key\":\"$prv\",\"sign\":\"$digest\"}]" \
  --domain "$domain"
run tKipQuery demo-merchant "$client_key" '[{"version":"1","info_key":"k1"}]' --domain "$domain"
run tVorAssetQuery demo-merchant "$client_key" '[{"version":"1","asset_account":"a1"}]' --domain "$domain"

kill "$standin"
wait "$standin" 2>/dev/null || true
trap - EXIT
echo
echo "stand-in answered $(wc -l <"$build/standin.log") requests; session done"
