#!/usr/bin/env bash
# A local radio server on 127.0.0.1: Icecast fed in real time by ffmpeg with
# one station per kind of stream, plus .asx/.pls/.m3u metafiles and live HLS
# playlists served from its web root. Used by the offline demo, the
# integration tests and the benchmark.
#
#   local-radio.sh start DIR [PORT]   start in DIR (created), print the port
#   local-radio.sh stop DIR           stop everything started in DIR
#   local-radio.sh feed DIR STATION   (re)start the feeder of one station
#
# Icecast mounts: /mp3 (MP3 128 kbit/s), /ogg (Ogg Opus 96 kbit/s),
#   /aac (AAC LC in ADTS 96 kbit/s), /vorbis (Ogg Vorbis about 112 kbit/s),
#   /flac (Ogg FLAC).
# Live HLS (2 s segments, a sliding window of 6, old segments deleted):
#   /hls-ts/live.m3u8 (AAC in MPEG-TS), /hls-fmp4/live.m3u8 (AAC in fMP4
#   segments), /hls-master/master.m3u8 (two AAC variants, 48 and 96 kbit/s,
#   in MPEG-TS).
# Metafiles: /station-mp3.asx, /station-ogg.pls, /station-aac.m3u.
# Each station is a sine tone of its own frequency. HE-AAC is not among them:
# Debian's ffmpeg has no HE-AAC encoder.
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
  <mime-types>$dir/mime.types</mime-types>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  $owner
</icecast>
EOF
}

# The types of the web root's files (the system list calls .ts a translation file).
write_mime_types() {
    cat >"$1/mime.types" <<EOF
application/vnd.apple.mpegurl m3u8
video/mp2t ts
audio/mp4 mp4 m4s
audio/mpegurl m3u
audio/x-scpls pls
video/x-ms-asf asx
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

HLS_STATIONS=(hls-ts hls-fmp4 hls-master)
ICECAST_MOUNTS=(mp3 ogg aac vorbis flac)

# Starts the ffmpeg feeder of one station in the background; a tone per station.
feed() {
    local dir=$1 station=$2 port freq
    port=$(cat "$dir/port")
    local out=() hls
    # Live HLS: short segments, a sliding window, segment numbers from the
    # clock so that a restarted feeder continues the media sequence.
    hls=(-f hls -hls_time 2 -hls_list_size 6 -hls_flags delete_segments+temp_file
        -hls_start_number_source epoch)
    local web="$dir/web/$station"
    case $station in
    mp3) freq=440 out=(-c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3) ;;
    ogg) freq=550 out=(-c:a libopus -b:a 96k -metadata artist=ローカル -metadata title=Opus
        -content_type application/ogg -f ogg) ;;
    aac) freq=660 out=(-c:a aac -b:a 96k -content_type audio/aac -f adts) ;;
    vorbis) freq=770 out=(-c:a libvorbis -q:a 3 -metadata artist=ローカル -metadata title=Vorbis
        -content_type application/ogg -f ogg) ;;
    flac) freq=880 out=(-c:a flac -sample_fmt s16 -content_type application/ogg -f ogg) ;;
    hls-ts)
        freq=990 out=(-c:a aac -b:a 96k "${hls[@]}" -hls_segment_filename "$web/seg%d.ts"
            "$web/live.m3u8")
        ;;
    hls-fmp4)
        freq=1100 out=(-c:a aac -b:a 96k "${hls[@]}" -hls_segment_type fmp4
            -hls_fmp4_init_filename init.mp4 -hls_segment_filename "$web/seg%d.m4s"
            "$web/live.m3u8")
        ;;
    hls-master)
        freq=1210 out=(-map 0:a -map 0:a -c:a aac -b:a:0 48k -b:a:1 96k
            -var_stream_map "a:0 a:1" -master_pl_name master.m3u8 "${hls[@]}"
            -hls_segment_filename "$web/seg_%v_%d.ts" "$web/live_%v.m3u8")
        ;;
    *) echo "unknown station $station" >&2; return 1 ;;
    esac
    if [ -f "$dir/feed-$station.pid" ]; then
        kill "$(cat "$dir/feed-$station.pid")" 2>/dev/null || true
    fi
    local target=()
    case $station in
    hls-*)
        rm -rf "$web"
        mkdir -p "$web"
        ;;
    *)
        target=(-ice_name "Didira local $station" -ice_public 0
            "icecast://source:$PASSWORD@127.0.0.1:$port/$station")
        ;;
    esac
    nohup ffmpeg -nostdin -hide_banner -loglevel error -re \
        -f lavfi -i "sine=frequency=$freq:sample_rate=48000" -ac 2 "${out[@]}" "${target[@]}" \
        >"$dir/log/feed-$station.log" 2>&1 &
    echo $! >"$dir/feed-$station.pid"
}

# The HTTP status of url; reading stops after the status line, so a live
# stream does not hold the check up.
http_code() {
    { curl -s -m 1 -i "$1" 2>/dev/null || true; } | head -n 1 | awk '{print $2}'
}

# Segments listed in an HLS playlist file (0 while it does not exist).
segments() {
    grep -c '^#EXTINF' "$1" 2>/dev/null || true
}

wait_stations() {
    local dir=$1 port=$2 deadline=$((SECONDS + 40)) m
    for m in "${ICECAST_MOUNTS[@]}"; do
        until [ "$(http_code "http://127.0.0.1:$port/$m")" = 200 ]; do
            if [ $SECONDS -ge $deadline ]; then
                echo "local-radio: mount /$m did not come up" >&2
                return 1
            fi
            sleep 0.2
        done
    done
    # A live playlist with two segments is enough to start from.
    local playlist
    for playlist in hls-ts/live.m3u8 hls-fmp4/live.m3u8 hls-master/live_0.m3u8 \
        hls-master/live_1.m3u8; do
        until [ "$(segments "$dir/web/$playlist")" -ge 2 ] &&
            [ "$(http_code "http://127.0.0.1:$port/$playlist")" = 200 ]; do
            if [ $SECONDS -ge $deadline ]; then
                echo "local-radio: playlist /$playlist did not come up" >&2
                return 1
            fi
            sleep 0.2
        done
    done
}

# Starts Icecast and waits until it serves; fails if it exits or stays silent.
start_icecast() {
    local dir=$1 port=$2 pid deadline=$((SECONDS + 10))
    nohup icecast2 -c "$dir/icecast.xml" >>"$dir/log/icecast.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/icecast.server.pid"
    until [ "$(http_code "http://127.0.0.1:$port/station-mp3.asx")" = 200 ]; do
        if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            return 1
        fi
        sleep 0.1
    done
}

start() {
    local dir=$1 port=${2:-}
    mkdir -p "$dir/log" "$dir/web"
    [ -n "$port" ] || port=$(free_port)
    echo "$port" >"$dir/port"
    write_config "$dir" "$port"
    write_mime_types "$dir"
    write_metafiles "$dir" "$port"
    # The HLS feeders need no server: they start first and fill their
    # windows while Icecast starts.
    local station
    for station in "${HLS_STATIONS[@]}"; do
        feed "$dir" "$station"
    done
    # After dropping to nobody, Icecast must still read its web root and write its logs.
    chmod 755 "$dir" "$dir/web"
    chmod 777 "$dir/log"
    if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null &&
        ! runuser -u nobody -- test -w "$dir/log"; then
        echo "local-radio: $dir is not reachable for user nobody (a parent directory is private)" >&2
        return 1
    fi
    # Icecast 2.4.4 now and then dies of a segmentation fault while it starts
    # (once in a CI run of some twenty starts); a fresh start then comes up.
    local attempt
    for attempt in 1 2 3; do
        start_icecast "$dir" "$port" && break
        if [ "$attempt" -eq 3 ]; then
            echo "local-radio: icecast did not start (see $dir/log)" >&2
            return 1
        fi
        echo "local-radio: icecast did not start, starting it again" >&2
    done
    for station in "${ICECAST_MOUNTS[@]}"; do
        feed "$dir" "$station"
    done
    wait_stations "$dir" "$port"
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
*) echo "usage: $0 start DIR [PORT] | stop DIR | feed DIR STATION" >&2; exit 2 ;;
esac
