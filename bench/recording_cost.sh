#!/usr/bin/env bash
# What a recording costs, side by side in the same window: `tavio --headless` recording the
# microphone and the speaker's loopback (second generation) against two `parecord`s on the same
# two sources, CPU from /proc (utime + stime), wake-ups (voluntary context switches of every
# thread) and resident memory at the end of the window.
# The devices are made as the audio tests make them (a null sink as the speaker; a second null
# sink's monitor remapped as the microphone), fed with tones by `paplay`.
#
#   bench/recording_cost.sh <tavio binary> [seconds (60)] [repetitions (3)] [perf|strace]
#
# Needs a private PulseAudio daemon (PULSE_SERVER=unix:..., see scripts/services.sh). With
# "perf" as fourth argument, each repetition also samples tavio with `perf record -g`
# (cpu-clock) and prints the top entries by thread and by function (PERF_KEEP=<path> keeps the
# data as <path>.<repetition>); with "strace" instead, the system calls tavio made in the
# window, counted (which slows it: no CPU figure to compare then). FEED_LATENCY_MS sets paplay's latency (20; 0 for its
# default, under which a null sink renders in blocks of about 2 s).
set -euo pipefail

tavio="$(realpath "$1")"
secs="${2:-60}"
reps="${3:-3}"
with_perf="${4:-}"
feed_latency="${FEED_LATENCY_MS:-20}"
[[ "${PULSE_SERVER:-}" == unix:* ]] || { echo "PULSE_SERVER must name a private daemon" >&2; exit 2; }

work="$(mktemp -d /tmp/tavio-cost.XXXXXX)"
id="cost$$"
modules=()
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for m in "${modules[@]}"; do pactl unload-module "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

modules+=("$(pactl load-module module-null-sink sink_name="spk_$id" sink_properties=device.description="Spk$id")")
modules+=("$(pactl load-module module-null-sink sink_name="feed_$id")")
modules+=("$(pactl load-module module-remap-source master="feed_$id.monitor" source_name="mic_$id" source_properties=device.description="Mic$id")")

sox -q -n -r 48000 -c 2 -b 16 "$work/mic.wav" synth $((secs * reps * 2 + 120)) sine 440 vol 0.4
sox -q -n -r 48000 -c 2 -b 16 "$work/spk.wav" synth $((secs * reps * 2 + 120)) sine 660 vol 0.4
latency=()
[[ "$feed_latency" != 0 ]] && latency=(--latency-msec="$feed_latency")
paplay "${latency[@]}" --device="feed_$id" "$work/mic.wav" & pids+=($!)
paplay "${latency[@]}" --device="spk_$id" "$work/spk.wav" & pids+=($!)
sleep 1

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Context switches a process took to wait (its wake-ups), over all its threads.
waits() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {n += $2} END {print n + 0}'; }
# The same per thread, as "tid name count cpu-ticks" lines.
thread_waits() {
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(tr ' ' '_' <"$t/comm" 2>/dev/null) $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null)" \
      "$(sed 's/.*) //' "$t/stat" 2>/dev/null | awk '{print $12 + $13}')"
  done
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
wav_seconds() {  # 32-bit float stereo 48 kHz or whatever the header says: sox knows
  sox --i -D "$1" 2>/dev/null || echo "?"
}
hz="$(getconf CLK_TCK)"

for rep in $(seq "$reps"); do
  home="$work/home$rep"
  mkdir -p "$home/.local/share" "$home/.config" "$home/.cache" "$home/run"
  chmod 700 "$home/run"
  mkfifo "$work/in$rep"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
    TAVIO_CRASH_DSN="http://0123456789abcdef@127.0.0.1:9/1" TAVIO_PLATFORM= \
    "$tavio" --headless <"$work/in$rep" >"$work/out$rep.jsonl" 2>"$work/err$rep.log" &
  tpid=$!
  pids+=("$tpid")
  exec 3>"$work/in$rep"
  answered() { grep -q "\"id\":$1[,}]" "$work/out$rep.jsonl"; }
  echo "{\"id\":1,\"cmd\":\"get_cpu_architecture\",\"args\":{}}" >&3
  until answered 1; do sleep 0.05; done
  echo "{\"id\":2,\"cmd\":\"start_recording\",\"args\":{\"params\":{\"recording_devices\":{\"input_device_name\":\"Mic$id\",\"output_device_name\":\"Spk$id\"},\"session_id\":\"cost\",\"use_v2_recorder\":true}}}" >&3
  started_at=$(date +%s.%N)
  until answered 2; do sleep 0.05; done
  answer_at=$(date +%s.%N)
  parecord --device="mic_$id" --format=float32le --rate=48000 --channels=2 --file-format=wav "$work/pa_mic$rep.wav" & r1=$!
  parecord --device="spk_$id.monitor" --format=float32le --rate=48000 --channels=2 --file-format=wav "$work/pa_spk$rep.wav" & r2=$!
  pids+=("$r1" "$r2")
  sleep 1  # every stream running
  t0=$(ticks "$tpid"); a0=$(ticks "$r1"); b0=$(ticks "$r2")
  tw0=$(waits "$tpid"); pw0=$(( $(waits "$r1") + $(waits "$r2") ))
  thread_waits "$tpid" >"$work/threads0.$rep"
  if [[ "$with_perf" == perf ]]; then
    perf record -q -e cpu-clock -g -p "$tpid" -o "$work/perf$rep.data" -- sleep "$secs" 2>/dev/null
  elif [[ "$with_perf" == strace ]]; then
    timeout -s INT "$secs" strace -c -f -p "$tpid" -o "$work/strace$rep.txt" 2>/dev/null || true
  else
    sleep "$secs"
  fi
  t1=$(ticks "$tpid"); a1=$(ticks "$r1"); b1=$(ticks "$r2")
  tw1=$(waits "$tpid"); pw1=$(( $(waits "$r1") + $(waits "$r2") ))
  thread_waits "$tpid" >"$work/threads1.$rep"
  threads=$(ls "/proc/$tpid/task" | wc -l)
  trss=$(rss_kb "$tpid"); arss=$(rss_kb "$r1"); brss=$(rss_kb "$r2")
  echo "{\"id\":3,\"cmd\":\"stop_recording\",\"args\":{\"params\":{\"use_v2_recorder\":true}}}" >&3
  until answered 3; do sleep 0.05; done
  stopped_at=$(date +%s.%N)
  kill -INT "$r1" "$r2"; wait "$r1" "$r2" 2>/dev/null || true
  exec 3>&-
  wait "$tpid" 2>/dev/null || true
  data="$home/.local/share/Tavio_data/tmp"
  awk -v t="$((t1 - t0))" -v a="$((a1 - a0))" -v b="$((b1 - b0))" -v s="$secs" -v hz="$hz" \
      -v tr="$trss" -v ar="$arss" -v br="$brss" -v rep="$rep" 'BEGIN {
    tc = 100 * t / hz / s; pc = 100 * (a + b) / hz / s;
    printf "run %d: tavio %.2f %% of a core, %d kB; two parecords %.2f %% (%.2f + %.2f), %d kB; ratio %.2f\n",
      rep, tc, tr, pc, 100 * a / hz / s, 100 * b / hz / s, ar + br, (pc > 0 ? tc / pc : 0) }'
  echo "  wake-ups a second: tavio $(( (tw1 - tw0) / secs )) ($threads threads), two parecords $(( (pw1 - pw0) / secs ))"
  # By thread name, the busiest first (threads that ended in the window are not counted).
  echo "  by thread: $(awk -v s="$secs" 'NR == FNR {before[$1] = $3; next}
    {n[$2] += $3 - ($1 in before ? before[$1] : 0)}
    END {for (k in n) if (n[k] >= s) printf "%d %s\n", n[k] / s, k}' \
    "$work/threads0.$rep" "$work/threads1.$rep" | sort -rn | head -8 | awk '{printf "%s %s, ", $2, $1}')"
  echo "  cpu by thread (% of a core): $(awk -v s="$secs" -v hz="$hz" 'NR == FNR {before[$1] = $4; next}
    {n[$2] += $4 - ($1 in before ? before[$1] : 0)}
    END {for (k in n) if (n[k] > 0) printf "%.2f %s\n", 100 * n[k] / hz / s, k}' \
    "$work/threads0.$rep" "$work/threads1.$rep" | sort -rn | head -8 | awk '{printf "%s %s, ", $2, $1}')"
  echo "  wall from start_recording to its answer $(echo "$answer_at - $started_at" | bc) s, to the stop's answer $(echo "$stopped_at - $started_at" | bc) s;" \
       "files: microphone $(wav_seconds "$data/microphone_recorded.wav") s, speaker $(wav_seconds "$data/speaker_recorded.wav") s;" \
       "parecord $(wav_seconds "$work/pa_mic$rep.wav") s and $(wav_seconds "$work/pa_spk$rep.wav") s"
  grep -E "Capture of '|overrun|fell behind" "$work/err$rep.log" | sed 's/^/  /' | head -6 || true
  if [[ "$with_perf" == strace ]]; then
    head -20 "$work/strace$rep.txt" | sed 's/^/  /'
  fi
  if [[ "$with_perf" == perf ]]; then
    echo "  by thread:"
    perf report -i "$work/perf$rep.data" --no-children --sort comm --stdio -g none 2>/dev/null |
      grep -E "^ +[0-9]" | head -12 | sed 's/ *$//; s/^/  /' || true
    echo "  by function:"
    perf report -i "$work/perf$rep.data" --no-children --sort dso,symbol --stdio -g none 2>/dev/null |
      grep -E "^ +[0-9]" | head -30 | sed 's/ *$//; s/^/  /' | cut -c1-160 || true
    [[ -n "${PERF_KEEP:-}" ]] && cp "$work/perf$rep.data" "$PERF_KEEP.$rep"
  fi
done
