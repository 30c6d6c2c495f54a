# Sourced by scripts/test: a private Xvfb display (with openbox) and a private PulseAudio
# daemon, so tests labelled gui or audio run on any machine without touching the user's session.
services_dir=""
services_pids=()

services_start() {
  services_dir="$(mktemp -d /tmp/tavio-services.XXXXXX)"
  chmod 700 "$services_dir"

  if command -v Xvfb >/dev/null; then
    local display=":$(( 90 + RANDOM % 400 ))"
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$services_dir/xvfb.log" 2>&1 &
    services_pids+=($!)
    for _ in $(seq 50); do
      [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break
      sleep 0.1
    done
    export DISPLAY="$display"
    if command -v openbox >/dev/null; then
      openbox >"$services_dir/openbox.log" 2>&1 &
      services_pids+=($!)
    fi
  fi

  if command -v pulseaudio >/dev/null; then
    export XDG_RUNTIME_DIR="$services_dir/runtime"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
    export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
    HOME="$services_dir" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit \
      --system=false -n --load="module-native-protocol-unix auth-anonymous=1" \
      --load="module-null-sink sink_name=tavio_null" >"$services_dir/pulse.log" 2>&1 &
    services_pids+=($!)
    for _ in $(seq 50); do
      pactl info >/dev/null 2>&1 && break
      sleep 0.1
    done
  fi
}

services_stop() {
  for pid in "${services_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [[ -n "$services_dir" ]] && rm -rf "$services_dir"
}
