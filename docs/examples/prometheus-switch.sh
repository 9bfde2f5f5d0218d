#!/usr/bin/env bash
# Renders docs/prometheus-switch.png: Prometheus's graph of a player whose
# programme falls silent and is replaced by its backup. Everything runs on
# 127.0.0.1 in a temporary folder: the test streamer (a programme at 440 Hz
# that falls silent after 40 s, a backup at 660 Hz), the player on the null
# output with its remote control on a free port, a Prometheus scraping it
# every second with the shipped rules, and headless Chromium on the graph.
#
#   docs/examples/prometheus-switch.sh [OUTPUT.png]
#
# Needs a built tree (scripts/build), prometheus and chromium. Takes about
# two minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=${1:-$root/docs/prometheus-switch.png}
bin=$root/build/default/bin
for tool in "$bin/QVMirelta" "$bin/qvm-test-streamer" /usr/bin/prometheus /usr/bin/chromium; do
    [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
tmp=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
streams=$(free_port)
http=$(free_port)
prom=$(free_port)

"$bin/qvm-test-streamer" --port "$streams" \
    --mount /programme.mp3 --name Programme --br 128 --tone 440:40:0.4 --silence 600 \
    --mount /backup.mp3 --name Backup --br 128 --tone 660:640:0.3 >"$tmp/streamer.log" 2>&1 &
pids+=($!)

mkdir -p "$tmp/player"
cp "$bin/QVMirelta" "$bin"/QVMirelta.*.lng "$tmp/player/"
cat >"$tmp/player/QVMirelta.ini" <<INI
[Setting]
Language=English
SourceMode=1
Device=Null output
Bitrate=0
Volume=100
Buffer=1
SilenceLevel=-36
SilenceTime=5
RestoreTime=5
BreakTime=10
ConnectTime=30
FadeIn=0
ChFadeIn=1
SwitchMode=0
SwitchBy=3
TimeOut=5
HTTPPort=$http
HTTPAddress=127.0.0.1
[Channels]
URL1=http://127.0.0.1:$streams/programme.mp3
Always1=1
URL2=http://127.0.0.1:$streams/backup.mp3
Always2=1
INI

mkdir -p "$tmp/prometheus"
cp dist/prometheus/qvmirelta-rules.yml "$tmp/prometheus/"
cat >"$tmp/prometheus/prometheus.yml" <<YML
global: {scrape_interval: 1s, evaluation_interval: 1s}
rule_files: [qvmirelta-rules.yml]
scrape_configs:
  - job_name: qvmirelta
    static_configs: [{targets: ['127.0.0.1:$http']}]
YML
prometheus --config.file="$tmp/prometheus/prometheus.yml" --storage.tsdb.path="$tmp/prometheus/data" \
    --web.listen-address="127.0.0.1:$prom" >"$tmp/prometheus.log" 2>&1 &
pids+=($!)
for _ in $(seq 60); do
    curl -sf "http://127.0.0.1:$prom/-/ready" >/dev/null && break
    sleep 1
done

(cd "$tmp/player" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp ./QVMirelta) >"$tmp/player.log" 2>&1 &
pids+=($!)

# The programme's silence starts 40 s into its stream and the switch follows
# SilenceTime later; a minute more shows the backup holding the air.
query() {
    curl -sf "http://127.0.0.1:$prom/api/v1/query" --data-urlencode "query=$1" |
        python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "")'
}
for _ in $(seq 120); do
    [ "$(query 'qvm_on_air_channel')" = 2 ] && break
    sleep 1
done
[ "$(query 'qvm_on_air_channel')" = 2 ] || { echo "no switch; see $tmp" >&2; trap - EXIT; exit 1; }
sleep 40

# One graph of both figures: the channel on air steps from 1 to 2, and the
# silence switch counter from 0 to 1, at the same moment. (Chromium's
# headless screenshot scrolls a page of two graphs to the second one's
# input, so both are one expression.)
expr=$(python3 -c 'import urllib.parse; print(urllib.parse.quote("qvm_on_air_channel or qvm_switches_total{reason=\"silence\"}"))')
url="http://127.0.0.1:$prom/graph?g0.expr=$expr&g0.tab=0&g0.range_input=2m&g0.stacked=0"
chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --window-size=1280,822 \
    --virtual-time-budget=10000 --screenshot="$out" "$url" 2>"$tmp/chromium.log"
echo "wrote $out" >&2
