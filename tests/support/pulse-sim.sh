#!/usr/bin/env bash
# A private PulseAudio server for end-to-end audio tests, on machines with no sound hardware
# (CI runs as root; the server runs in user mode all the same).
#
#   eval "$(tests/support/pulse-sim.sh start DIR [OWNER_PID])"
#   ... run PortAudio / Qt Multimedia / parecord / paplay ...
#   tests/support/pulse-sim.sh stop DIR
#
# `start` creates DIR if needed and sets up in it:
#   - a PulseAudio daemon with a null sink "speaker" (the default sink; record what was
#     played from its monitor, "speaker.monitor") and a null sink "micfeed" whose monitor is
#     remapped to the source "mic" (the default source; play into it with
#     `paplay --device=micfeed speech.wav` and it is what a microphone capture hears).
#     Both are mono 48000 Hz with norewinds=1, without which captures come back empty.
#   - DIR/alsa.conf, which routes ALSA's default PCM and mixer to that server, so PortAudio
#     (through ALSA's pulse plugin) plays into "speaker".
#   - DIR/env, the export lines that `start` also prints: PULSE_SERVER, ALSA_CONFIG_PATH,
#     XDG_RUNTIME_DIR and HOME (a scratch home inside DIR). Source it in other shells.
# With OWNER_PID, a watchdog stops the daemon as soon as that process is gone, so a test
# that crashes or is killed by a timeout leaves no server behind.
# `stop` ends the watchdog and the daemon (SIGTERM, then SIGKILL) and is safe to repeat.
# The C++ helper PulseAudioSimulation (tests/support) wraps this script for Qt tests.
set -euo pipefail

usage() { echo "usage: $0 start|stop|env DIR [OWNER_PID]" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
owner=${3:-}
run="$dir/run"

print_env() { cat "$dir/env"; }

daemon_pid() { cat "$run/pulse/pid" 2>/dev/null || true; }

stop_daemon() {
    if [ -f "$dir/watchdog.pid" ]; then
        kill "$(cat "$dir/watchdog.pid")" 2>/dev/null || true
        rm -f "$dir/watchdog.pid"
    fi
    local pid
    pid=$(daemon_pid)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$run/pulse/pid"
}

case "$action" in
start)
    command -v pulseaudio >/dev/null || { echo "pulse-sim: pulseaudio is not installed" >&2; exit 1; }
    stop_daemon
    mkdir -p "$run" "$dir/home"
    chmod 700 "$run"
    cat > "$dir/sim.pa" <<PA
load-module module-native-protocol-unix socket=$run/native auth-anonymous=1
load-module module-null-sink sink_name=speaker rate=48000 channels=1 norewinds=1 sink_properties=device.description=SimSpeaker
load-module module-null-sink sink_name=micfeed rate=48000 channels=1 norewinds=1 sink_properties=device.description=MicFeed
load-module module-remap-source master=micfeed.monitor source_name=mic source_properties=device.description=SimMicrophone
set-default-sink speaker
set-default-source mic
PA
    cat > "$dir/alsa.conf" <<ALSA
pcm.!default { type pulse }
ctl.!default { type pulse }
ALSA
    cat > "$dir/env" <<ENV
export PULSE_SERVER='unix:$run/native'
export ALSA_CONFIG_PATH='$dir/alsa.conf'
export XDG_RUNTIME_DIR='$run'
export HOME='$dir/home'
ENV
    # shellcheck disable=SC1091
    ( . "$dir/env"
      pulseaudio -n -F "$dir/sim.pa" --daemonize=yes --exit-idle-time=-1 --disallow-exit \
          --use-pid-file=yes --log-target="file:$dir/pulse.log" >>"$dir/pulse.log" 2>&1 ) || {
        echo "pulse-sim: pulseaudio did not start; see $dir/pulse.log" >&2; exit 1; }
    ready=
    for _ in $(seq 100); do
        if ( . "$dir/env"; pactl info >/dev/null 2>&1 ); then ready=1; break; fi
        sleep 0.1
    done
    [ -n "$ready" ] || { stop_daemon; echo "pulse-sim: the server did not answer; see $dir/pulse.log" >&2; exit 1; }
    if [ -n "$owner" ]; then
        pid=$(daemon_pid)
        nohup setsid bash -c '
            while kill -0 "$1" 2>/dev/null; do sleep 0.5; done
            kill -TERM "$2" 2>/dev/null; sleep 2; kill -KILL "$2" 2>/dev/null' \
            pulse-sim-watchdog "$owner" "$pid" >/dev/null 2>&1 </dev/null &
        echo $! > "$dir/watchdog.pid"
    fi
    print_env
    ;;
stop)
    stop_daemon
    ;;
env)
    print_env
    ;;
*)
    usage
    ;;
esac
