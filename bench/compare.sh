#!/usr/bin/env bash
# The whole player against Liquidsoap, side by side in one run: each relays the
# same icecast2 MP3 stream (128 kbit/s, 44.1 kHz stereo, fed in real time by
# ffmpeg) N times, for N = 1, 4 and 16, and the CPU of the whole process is
# taken from /proc over the run after a warm-up. The player runs as a service
# does (offscreen platform, "Null output", every channel playing always, one on
# air); Liquidsoap plays each input into output.dummy. In the same run,
# ffmpeg's bare decode of the same kind of MP3 gives the floor.
#
#   bench/compare.sh [BUILD_DIR] [SECONDS] [SIZES]   (defaults: build/default, 60, "1 4 16")
#
# OTHER_PLAYER=/path/to/QVMirelta adds a column for another build of the
# player (an older one, say), measured in the same rounds.
# Liquidsoap is installed here, for this benchmark only (Debian's package).
set -euo pipefail

BUILD=${1:-build/default}
SECONDS_RUN=${2:-60}
SIZES=${3:-1 4 16}
WARMUP=10
BIN=$BUILD/bin
[[ -x $BIN/QVMirelta ]] || { echo "missing $BIN/QVMirelta: build first" >&2; exit 2; }
for tool in icecast2 ffmpeg bc; do
    command -v "$tool" >/dev/null || [[ -x /usr/bin/$tool ]] ||
        { echo "$tool is missing: run scripts/setup" >&2; exit 2; }
done
if ! command -v liquidsoap >/dev/null; then
    echo "installing liquidsoap (Debian's package) for this benchmark"
    sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        liquidsoap >/dev/null
fi

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# --- icecast2 and its source -------------------------------------------------
PORT=$(free_port)
mkdir -p "$WORK/ice/log"
owner=""
if [[ $(id -u) -eq 0 ]]; then
    owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
    chown -R nobody:nogroup "$WORK/ice"
    chmod 755 "$WORK"
fi
cat >"$WORK/ice/icecast.xml" <<XML
<icecast>
 <limits><clients>200</clients><sources>4</sources><burst-size>65535</burst-size></limits>
 <authentication><source-password>hackme</source-password><admin-user>admin</admin-user><admin-password>hackme</admin-password></authentication>
 <hostname>127.0.0.1</hostname>
 <listen-socket><port>$PORT</port><bind-address>127.0.0.1</bind-address></listen-socket>
 <paths><basedir>$WORK/ice</basedir><logdir>$WORK/ice/log</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
 <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
 <security><chroot>0</chroot>$owner</security>
</icecast>
XML
/usr/bin/icecast2 -c "$WORK/ice/icecast.xml" >/dev/null 2>&1 &
PIDS+=($!)
sleep 1
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=f=440:d=60" -ac 2 -ar 44100 \
    -c:a libmp3lame -b:a 128k -y "$WORK/tone.mp3"
ffmpeg -hide_banner -loglevel error -nostdin -re -stream_loop -1 -i "$WORK/tone.mp3" -c copy \
    -content_type audio/mpeg -f mp3 "icecast://source:hackme@127.0.0.1:$PORT/s.mp3" &
PIDS+=($!)
URL="http://127.0.0.1:$PORT/s.mp3"
for _ in $(seq 50); do
    curl -s -o /dev/null --max-time 1 "$URL" -r 0-100 && break
    sleep 0.2
done

# --- measuring one process ---------------------------------------------------
HZ=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The listeners icecast2 counts on the mount: each program must hold N.
listeners() {
    curl -s --max-time 2 "http://127.0.0.1:$PORT/status-json.xsl" |
        python3 -c 'import json,sys; s=json.load(sys.stdin)["icestats"]["source"]; s=s[0] if isinstance(s,list) else s; print(s["listeners"])'
}
# Prints "CPU-ms-per-second peak-RSS-MB" of process $1 over SECONDS_RUN; it
# must hold $2 connections.
measure() {
    local pid=$1 n=$2 before after held
    # Connected (given up to a minute), then the warm-up.
    for _ in $(seq 120); do
        held=$(listeners)
        [[ $held == "$n" ]] && break
        sleep 0.5
    done
    [[ $held == "$n" ]] || { echo "$n connections expected, icecast2 counts $held" >&2; return 1; }
    sleep "$WARMUP"
    kill -0 "$pid" 2>/dev/null || { echo "ended early" >&2; return 1; }
    held=$(listeners)
    [[ $held == "$n" ]] || { echo "$n connections expected, icecast2 counts $held" >&2; return 1; }
    before=$(ticks "$pid")
    sleep "$SECONDS_RUN"
    kill -0 "$pid" 2>/dev/null || { echo "ended early" >&2; return 1; }
    after=$(ticks "$pid")
    local rss
    rss=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
    echo "$(echo "scale=3; ($after - $before) * 1000 / $HZ / $SECONDS_RUN" | bc) $(echo "scale=1; $rss / 1024" | bc)"
}

run_player() {  # binary N -> "ms/s MB"
    local exe=$1 n=$2 dir
    dir=$(mktemp -d -p "$WORK")
    cp "$exe" "$dir/QVMirelta"
    cp "$BIN"/QVMirelta.*.lng "$dir/"
    {
        printf '[Setting]\nLanguage=English\nDevice=Null output\nBuffer=2\nAutoPlay=1\n[Channels]\n'
        for i in $(seq "$n"); do printf 'URL%d=%s\nAlways%d=1\n' "$i" "$URL" "$i"; done
    } >"$dir/QVMirelta.ini"
    mkdir -m 700 "$dir/rt"
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$dir/rt" "$dir/QVMirelta" >"$dir/out.log" 2>&1 &
    local pid=$!
    local result
    result=$(measure "$pid" "$n") || { cat "$dir/out.log" >&2; kill "$pid"; return 1; }
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "$result"
}

run_liquidsoap() {  # N -> "ms/s MB"
    local n=$1 script=$WORK/relay.liq
    {
        echo 'settings.init.allow_root.set(true)'
        echo 'settings.log.stdout.set(false)'
        echo 'settings.log.file.set(false)'
        # Each input.http holds one of the scheduler's queues: with the
        # default few, inputs beyond them never connect.
        echo "settings.scheduler.generic_queues.set($((n + 4)))"
        for i in $(seq "$n"); do echo "output.dummy(fallible=true, input.http(\"$URL\"))"; done
    } >"$script"
    liquidsoap "$script" >"$WORK/liquidsoap.log" 2>&1 &
    local pid=$!
    local result
    result=$(measure "$pid" "$n") || { cat "$WORK/liquidsoap.log" >&2; kill "$pid"; return 1; }
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "$result"
}

# --- the decode floor --------------------------------------------------------
cpu_of() {
    local me=$BASHPID before after
    before=$(awk '{print $16+$17}' "/proc/$me/stat")
    "$@" >/dev/null 2>&1
    after=$(awk '{print $16+$17}' "/proc/$me/stat")
    echo "scale=4; ($after - $before) / $HZ" | bc
}
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=f=440:d=600" -ac 2 -ar 44100 \
    -c:a libmp3lame -b:a 128k -y "$WORK/long.mp3"
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=f=440:d=20" -ac 2 -ar 44100 \
    -c:a libmp3lame -b:a 128k -y "$WORK/short.mp3"
floor_sum=0
for _ in 1 2 3; do
    long=$(cpu_of ffmpeg -hide_banner -nostdin -i "$WORK/long.mp3" -f null -)
    short=$(cpu_of ffmpeg -hide_banner -nostdin -i "$WORK/short.mp3" -f null -)
    floor_sum=$(echo "scale=6; $floor_sum + ($long - $short) / 580" | bc)
done
FLOOR=$(echo "scale=4; $floor_sum / 3 * 1000" | bc)

# --- the rounds --------------------------------------------------------------
printf 'Decode floor (ffmpeg -f null): %.2f ms CPU per second of audio\n' "$FLOOR"
printf '%d s per run after %d s of warm-up; CPU of the whole process per second of audio per stream\n\n' \
    "$SECONDS_RUN" "$WARMUP"
header="| N | player ms/s per stream | Liquidsoap ms/s per stream | player / Liquidsoap | player × decode floor | peak RSS player / Liquidsoap |"
rule="|---|---|---|---|---|---|"
if [[ -n ${OTHER_PLAYER:-} ]]; then
    header="$header other player ms/s per stream |"
    rule="$rule---|"
fi
echo "$header"
echo "$rule"
for n in $SIZES; do
    read -r p_ms p_mb <<<"$(run_player "$BIN/QVMirelta" "$n")"
    read -r l_ms l_mb <<<"$(run_liquidsoap "$n")"
    line=$(printf '| %d | %.2f | %.2f | %.2f | %.1f | %.0f / %.0f MB |' "$n" \
        "$(echo "scale=4; $p_ms / $n" | bc)" "$(echo "scale=4; $l_ms / $n" | bc)" \
        "$(echo "scale=4; $p_ms / $l_ms" | bc)" "$(echo "scale=4; $p_ms / $n / $FLOOR" | bc)" \
        "$p_mb" "$l_mb")
    if [[ -n ${OTHER_PLAYER:-} ]]; then
        read -r o_ms _ <<<"$(run_player "$OTHER_PLAYER" "$n")"
        line="$line $(printf '%.2f |' "$(echo "scale=4; $o_ms / $n" | bc)")"
    fi
    echo "$line"
done
