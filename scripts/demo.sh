#!/usr/bin/env bash
# Builds the tool and starts it in demo mode: a simulated device answers on
# COM 3, so the port list shows it and "VERBINDEN" works without hardware.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# Only the window and the simulator; a folder the tests built stays as it is.
"$root/scripts/build.sh" "$root/build" zelkorva zelkorva-devicesim

demo="$root/build/demo"
mkdir -p "$demo/ports"
# The sample vehicle catalogue, scrambled with its test key.
cp "$root"/tests/data/catalogue/vehicles.inc "$root"/tests/data/catalogue/*.txt "$demo/"
export ZELKORVA_CATALOGUE_KEY=Kx7Qm2Lp9Wz4
cat > "$demo/zelkorva.ini" <<INI
[General]
ComPortDirectory=ports
INI

"$root/build/bin/zelkorva-devicesim" --dir "$demo/ports" --com 3 > "$demo/devicesim.log" 2>&1 &
simulator=$!
trap 'kill "$simulator" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  grep -q '^READY' "$demo/devicesim.log" 2>/dev/null && break
  sleep 0.1
done
"$root/build/bin/zelkorva" --data-dir "$demo"
