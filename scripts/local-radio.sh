#!/usr/bin/env bash
# A local radio server on 127.0.0.1: Icecast fed in real time by ffmpeg with
# three stations, plus .asx/.pls/.m3u metafiles served from its web root.
# Used by the offline demo, the integration tests and the benchmark.
#
#   local-radio.sh start DIR [PORT]   start in DIR (created), print the port
#   local-radio.sh stop DIR           stop everything started in DIR
#   local-radio.sh feed DIR MOUNT     (re)start the feeder of one mount
#
# Stations: /mp3 (MP3 128 kbit/s), /ogg (Ogg Opus 96 kbit/s), /aac (AAC 96 kbit/s).
# Metafiles: /station-mp3.asx, /station-ogg.pls, /station-aac.m3u.
set -euo pipefail

PASSWORD=didira-local

# A port on 127.0.0.1 where nothing listens (curl exit 7: connection refused).
free_port() {
    local port rc
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 40000))
        rc=0
        curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" 2>/dev/null || rc=$?
        if [ "$rc" -eq 7 ]; then
            echo "$port"
            return 0
        fi
    done
    echo "local-radio: no free port found" >&2
    return 1
}

write_config() {
    local dir=$1 port=$2 owner=""
    if [ "$(id -u)" -eq 0 ]; then
        # Icecast refuses to run as root; it drops to nobody after binding.
        owner="<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>"
    fi
    cat >"$dir/icecast.xml" <<EOF
<icecast>
  <location>localhost</location><admin>nobody@localhost</admin>
  <limits><clients>50</clients><sources>8</sources><queue-size>524288</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>
    <burst-size>65535</burst-size></limits>
  <authentication><source-password>$PASSWORD</source-password>
    <admin-user>admin</admin-user><admin-password>$PASSWORD</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths><basedir>$dir</basedir><logdir>$dir/log</logdir><webroot>$dir/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot><pidfile>$dir/icecast.pid</pidfile></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  $owner
</icecast>
EOF
}

write_metafiles() {
    local dir=$1 port=$2 base="http://127.0.0.1:$2"
    cat >"$dir/web/station-mp3.asx" <<EOF
<ASX version="3.0">
  <Title>Didira local MP3</Title>
  <Entry><Ref HREF="$base/mp3" /></Entry>
</ASX>
EOF
    cat >"$dir/web/station-ogg.pls" <<EOF
[playlist]
NumberOfEntries=1
File1=$base/ogg
Title1=Didira local Opus
Length1=-1
Version=2
EOF
    cat >"$dir/web/station-aac.m3u" <<EOF
#EXTM3U
#EXTINF:-1,Didira local AAC
$base/aac
EOF
}

# Starts the ffmpeg feeder of one mount in the background; a tone per station.
feed() {
    local dir=$1 mount=$2 port
    port=$(cat "$dir/port")
    local codec
    case $mount in
    mp3) codec=(-c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3) ; freq=440 ;;
    ogg) codec=(-c:a libopus -b:a 96k -content_type application/ogg -f ogg) ; freq=550 ;;
    aac) codec=(-c:a aac -b:a 96k -content_type audio/aac -f adts) ; freq=660 ;;
    *) echo "unknown mount $mount" >&2; return 1 ;;
    esac
    if [ -f "$dir/feed-$mount.pid" ]; then
        kill "$(cat "$dir/feed-$mount.pid")" 2>/dev/null || true
    fi
    nohup ffmpeg -nostdin -hide_banner -loglevel error -re \
        -f lavfi -i "sine=frequency=$freq:sample_rate=48000" -ac 2 "${codec[@]}" \
        -ice_name "Didira local $mount" -ice_public 0 \
        "icecast://source:$PASSWORD@127.0.0.1:$port/$mount" \
        >"$dir/log/feed-$mount.log" 2>&1 &
    echo $! >"$dir/feed-$mount.pid"
}

# The HTTP status of url (a live stream is cut off after the headers).
http_code() {
    curl -s -o /dev/null -m 1 -w '%{http_code}' "$1" 2>/dev/null || true
}

wait_mounts() {
    local port=$1 deadline=$((SECONDS + 20)) m
    for m in mp3 ogg aac; do
        until [ "$(http_code "http://127.0.0.1:$port/$m")" = 200 ]; do
            if [ $SECONDS -ge $deadline ]; then
                echo "local-radio: mount /$m did not come up" >&2
                return 1
            fi
            sleep 0.2
        done
    done
}

start() {
    local dir=$1 port=${2:-}
    mkdir -p "$dir/log" "$dir/web"
    [ -n "$port" ] || port=$(free_port)
    echo "$port" >"$dir/port"
    write_config "$dir" "$port"
    write_metafiles "$dir" "$port"
    # After dropping to nobody, Icecast must still read its web root and write its logs.
    chmod 755 "$dir" "$dir/web"
    chmod 777 "$dir/log"
    if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null &&
        ! runuser -u nobody -- test -w "$dir/log"; then
        echo "local-radio: $dir is not reachable for user nobody (a parent directory is private)" >&2
        return 1
    fi
    nohup icecast2 -c "$dir/icecast.xml" >"$dir/log/icecast.out" 2>&1 &
    echo $! >"$dir/icecast.server.pid"
    local deadline=$((SECONDS + 10))
    until [ "$(http_code "http://127.0.0.1:$port/station-mp3.asx")" = 200 ]; do
        if [ $SECONDS -ge $deadline ]; then
            echo "local-radio: icecast did not start (see $dir/log)" >&2
            return 1
        fi
        sleep 0.1
    done
    feed "$dir" mp3
    feed "$dir" ogg
    feed "$dir" aac
    wait_mounts "$port"
    echo "$port"
}

stop() {
    local dir=$1 f
    for f in "$dir"/feed-*.pid "$dir/icecast.server.pid"; do
        [ -f "$f" ] || continue
        kill "$(cat "$f")" 2>/dev/null || true
        rm -f "$f"
    done
}

case ${1:-} in
start) start "$2" "${3:-}" ;;
stop) stop "$2" ;;
feed) feed "$2" "$3" ;;
*) echo "usage: $0 start DIR [PORT] | stop DIR | feed DIR MOUNT" >&2; exit 2 ;;
esac
