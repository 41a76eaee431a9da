#!/usr/bin/env bash
# Builds the tool and starts it in demo mode: a simulated device answers on
# COM 3, and beside it the maker's servers run on 127.0.0.1 (update server
# over HTTP and HTTPS, relay, service and mail server), so every button meets
# something without hardware and nothing leaves the machine. Closing the
# window ends them all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# Only what the demo runs; a folder the tests built stays as it is.
"$root/scripts/build.sh" "$root/build" zelkorva zelkorva-devicesim zelkorva-demo-servers

demo="$root/build/demo"
mkdir -p "$demo"
# The sample vehicle catalogue, scrambled with its test key.
cp "$root"/tests/data/catalogue/vehicles.inc "$root"/tests/data/catalogue/*.txt "$demo/"
export ZELKORVA_CATALOGUE_KEY=Kx7Qm2Lp9Wz4
# The demo mail server's login, never a real one: the tool and the server
# both take the password from here, and it stays out of zelkorva.ini.
export ZELKORVA_MAIL_PASSWORD=zelkorva-demo

# The servers start the device and write zelkorva.ini with their ports.
echo "Starting the demo device and servers on 127.0.0.1 ..."
"$root/build/bin/zelkorva-demo-servers" --dir "$demo" --devicesim "$root/build/bin/zelkorva-devicesim" \
  > "$demo/servers.out" 2> "$demo/servers.log" &
servers=$!
trap 'kill "$servers" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  grep -q '^READY' "$demo/servers.out" 2>/dev/null && break
  if ! kill -0 "$servers" 2>/dev/null; then
    cat "$demo/servers.log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^READY' "$demo/servers.out" || { echo "The demo's servers did not come up; see $demo/servers.log" >&2; exit 1; }
"$root/build/bin/zelkorva" --data-dir "$demo"
