# Sourced by scripts/test: private Xvfb displays (with openbox), a private PulseAudio daemon
# and a private D-Bus session bus, so tests labelled gui, audio or dbus run on any machine
# without touching the user's session.
services_dir=""
services_display=""
services_pids=()
# How many displays the tests that type, click or take the focus share out (TAVIO_INPUT_DISPLAYS).
services_default_input_displays=3

services_start() {
  services_input_displays=()
  services_dir="$(mktemp -d /tmp/tavio-services.XXXXXX)"
  chmod 700 "$services_dir"

  if command -v Xvfb >/dev/null; then
    if services_start_display; then
      export DISPLAY="$services_display"
      services_start_input_displays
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

  if command -v dbus-daemon >/dev/null; then
    # Our own configuration rather than the system's session.conf: nothing can be activated on
    # this bus, so no service of the host's session starts on it; tests start what they talk to.
    cat >"$services_dir/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$services_dir/session-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$services_dir/session-bus.conf" --nofork --nopidfile --nosyslog \
      --print-address=3 3>"$services_dir/session-bus.address" >"$services_dir/dbus.log" 2>&1 &
    services_pids+=($!)
    # The address is printed once the bus listens.
    for _ in $(seq 50); do
      [[ -s "$services_dir/session-bus.address" ]] && break
      sleep 0.1
    done
    DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$services_dir/session-bus.address")"
    export DBUS_SESSION_BUS_ADDRESS
    # GTK's bridge to the accessibility bus stays off in gui tests by default (every window
    # would register with it); a test of the accessibility tree starts its program without this.
    export NO_AT_BRIDGE=1
    services_start_accessibility_bus

    # A throw-away Secret Service on that bus for the credential store's tests; its keyring lives
    # in the services folder. An empty password would create no login collection.
    if command -v gnome-keyring-daemon >/dev/null; then
      printf 'tavio-test' | HOME="$services_dir" XDG_DATA_HOME="$services_dir/keyring-data" \
        gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$services_dir/keyring.log" 2>&1 &
      services_pids+=($!)
      for _ in $(seq 50); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
          grep -q "boolean true" && break
        sleep 0.1
      done
    fi
  fi
}

# Waits until a window manager has taken the display: the first tests start at once, and a
# window mapped before openbox runs is never given the focus (or loses it when openbox starts).
services_wait_for_window_manager() {
  command -v xprop >/dev/null || return 0
  for _ in $(seq 100); do
    xprop -display "$1" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.05
  done
  echo "services: no window manager took display $1 within 5 s" \
    "(see $services_dir/openbox-${1#:}.log)" >&2
  return 1
}

# Starts an Xvfb display with openbox on a free number and sets services_display to it.
# Several runs start displays at once on a shared machine: a number another server took first
# (its lock file names that server) is given up for the next.
services_start_display() {
  local number pid
  for _ in $(seq 20); do
    number=$(( 90 + RANDOM % 400 ))
    [[ -e "/tmp/.X11-unix/X$number" || -e "/tmp/.X$number-lock" ]] && continue
    Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >"$services_dir/xvfb-$number.log" 2>&1 &
    pid=$!
    for _ in $(seq 50); do
      [[ -e "/tmp/.X11-unix/X$number" ]] && break
      sleep 0.1
    done
    if [[ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$number-lock")" != "$pid" ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      continue
    fi
    if command -v openbox >/dev/null; then
      # The socket can be there before the server takes connections: openbox would then fail to
      # open the display, and every test given it would run without a window manager.
      if command -v xprop >/dev/null; then
        for _ in $(seq 50); do
          xprop -display ":$number" -root >/dev/null 2>&1 && break
          sleep 0.1
        done
      fi
      DISPLAY=":$number" openbox >"$services_dir/openbox-$number.log" 2>&1 &
      local wm=$!
      if ! services_wait_for_window_manager ":$number"; then
        kill "$wm" "$pid" 2>/dev/null || true
        wait "$wm" "$pid" 2>/dev/null || true
        continue
      fi
      services_pids+=("$pid" "$wm")
    else
      services_pids+=("$pid")
    fi
    services_display=":$number"
    return 0
  done
  echo "services: found no free display number for Xvfb (see $services_dir/xvfb-*.log)" >&2
  return 1
}

# Displays for the tests that type, click or take the focus: there no window of another test can
# take their input, and the other gui tests need not wait for them. One display
# (TAVIO_INPUT_DISPLAYS=1) is TAVIO_INPUT_DISPLAY, which they take turns on (the desktop_input
# lock). With more, ctest hands each such test a display of its own from the resource spec file
# named in TAVIO_INPUT_DISPLAYS_SPEC (scripts/on-input-display sets DISPLAY from it).
# The displays share the session bus, the accessibility bus and the keyring: the tests find
# their windows on the accessibility bus by process id, and those that use the keyring take
# turns through a lock of their own. Clipboard, focus, pointer and key grabs are per display.
services_start_input_displays() {
  local count="${TAVIO_INPUT_DISPLAYS:-$services_default_input_displays}"
  if [[ ! "$count" =~ ^[1-9][0-9]*$ ]]; then
    echo "services: TAVIO_INPUT_DISPLAYS must be a positive number, not '$count';" \
      "starting $services_default_input_displays input displays" >&2
    count=$services_default_input_displays
  fi
  local ids=() first=""
  services_input_displays=()
  unset TAVIO_INPUT_DISPLAYS_SPEC
  for _ in $(seq "$count"); do
    services_start_display || continue
    [[ -n "$first" ]] || first="$services_display"
    # A resource id may hold lower-case letters, digits and underscores only.
    ids+=("{\"id\": \"display_${services_display#:}\", \"slots\": 1}")
    services_input_displays+=("$services_display")
  done
  if [[ -n "$first" ]]; then export TAVIO_INPUT_DISPLAY="$first"; fi
  if ((${#ids[@]} > 1)); then
    local IFS=,
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"input_displays": [%s]}]}\n' \
      "${ids[*]}" >"$services_dir/input-displays.json"
    export TAVIO_INPUT_DISPLAYS_SPEC="$services_dir/input-displays.json"
  fi
}

# The accessibility bus with its registry, announced on the session bus (org.a11y.Bus) and on
# the X root window (AT_SPI_BUS) of every display, input displays included (Qt finds the bus
# there only); its socket lives in XDG_RUNTIME_DIR. A missing launcher or a bus that does not
# come up leaves the tests without it rather than failing the run.
services_start_accessibility_bus() {
  local launcher=/usr/libexec/at-spi-bus-launcher
  [[ -x "$launcher" ]] || return 0
  "$launcher" --launch-immediately --a11y=1 >"$services_dir/at-spi.log" 2>&1 &
  services_pids+=($!)
  for _ in $(seq 50); do
    local address
    address="$(dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
      org.a11y.Bus.GetAddress 2>/dev/null | grep -o 'unix:[^"]*')" || address=""
    if [[ -n "$address" ]]; then
      if command -v xprop >/dev/null; then
        local display
        for display in "${services_input_displays[@]}"; do
          xprop -display "$display" -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "$address" || true
        done
      fi
      return 0
    fi
    sleep 0.1
  done
  echo "services: the accessibility bus did not start (see $services_dir/at-spi.log)" >&2
}

services_stop() {
  for pid in "${services_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [[ -n "$services_dir" ]] && rm -rf "$services_dir"
}
