#!/usr/bin/env bash
# Takes every figure of docs/benchmarks.md that has a goal, as the tables there say they were
# taken: five rounds, each running every benchmark once (so a busy moment of the machine falls
# on all of them alike, and each benchmark interleaves its own project and reference runs);
# the BLE pace, the fake BlueZ fetch and the small whole-file recordings run once, in the first
# round. Then one summary line per table row: the median and the range over the rounds, and
# the load average over the whole run. Figures are quiet-machine figures only when the load
# average stays low (nothing else running).
#
#   bench/quiet_figures.sh [release build folder (build/release)]
#
# Build first: cmake --preset release && cmake --build --preset release --target tavio tavio_benches
# Starts the private services of scripts/services.sh (Xvfb for the second launch, PulseAudio
# for the recording) unless PULSE_SERVER already names a private daemon and DISPLAY is set.
# About 7 minutes on 15 cores. ROUNDS (5) changes the number of rounds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "${1:-$root/build/release}")"
bench="$build/bench"
tavio="$build/main/tavio"
rounds="${ROUNDS:-5}"
for program in "$tavio" "$bench/tavio_bench_http" "$bench/tavio_bench_ble_bulk_pace"; do
  [[ -x "$program" ]] || { echo "quiet_figures: $program is missing: build the release preset first" >&2; exit 2; }
done

out="$(mktemp -d /tmp/tavio-quiet-figures.XXXXXX)"
started_services=""
cleanup() {
  [[ -n "$started_services" ]] && services_stop >/dev/null 2>&1
  rm -rf "$out"
}
trap cleanup EXIT
if [[ "${PULSE_SERVER:-}" != unix:* || -z "${DISPLAY:-}" ]]; then
  source "$root/scripts/services.sh"
  TAVIO_INPUT_DISPLAYS=1 services_start >/dev/null 2>&1
  started_services=1
fi

load() { cut -d' ' -f1 /proc/loadavg; }
loads=("$(load)")
started=$SECONDS

# One benchmark program's run: its JSON results as $out/<tag>.<round>.json.
run() {
  local tag="$1" round="$2"
  shift 2
  "$@" --benchmark_format=json >"$out/$tag.$round.json" 2>"$out/$tag.$round.err" ||
    echo "quiet_figures: $tag failed in round $round: $(tail -1 "$out/$tag.$round.err")" >&2
}

for ((round = 1; round <= rounds; round++)); do
  run http "$round" "$bench/tavio_bench_http" --benchmark_filter='vs_libcurl'
  run ipc "$round" "$bench/tavio_bench_headless" --benchmark_filter=IpcRoundTrip
  run ipc1 "$round" taskset -c 0 "$bench/tavio_bench_headless" --benchmark_filter=IpcRoundTrip
  run ipc2 "$round" taskset -c 0,1 "$bench/tavio_bench_headless" --benchmark_filter=IpcRoundTrip
  run wifi "$round" "$bench/tavio_bench_wifi_transfer" --benchmark_filter=SideBySide
  run chunked "$round" "$bench/tavio_bench_chunked_retrieval"
  run decrypt "$round" "$bench/tavio_bench_decrypt_recording"
  # The AES block run and openssl's, one right after the other.
  run aes "$round" "$bench/tavio_bench_recording_decrypt" --benchmark_filter='BM_BlockRun/16384$'
  openssl speed -evp aes-128-ecb -bytes 16384 -seconds 3 >"$out/openssl.$round.txt" 2>/dev/null
  run pipeline "$round" "$bench/tavio_bench_whole_file_pipeline" --benchmark_filter=BM_LargeRecording
  run launch "$round" "$bench/tavio_bench_second_launch"
  /usr/bin/time -f '%U %S %M' -o "$out/help.$round.txt" "$tavio" --help >/dev/null 2>&1
  run store "$round" "$bench/tavio_bench_sync_store" \
    --benchmark_filter='BM_SideBySideGetRecord/|BM_StoreUpdateStatus|BM_BareUpdateStatus'
  run extraction "$round" "$bench/tavio_bench_chunk_extraction"
  run consumers "$round" "$bench/tavio_bench_capture_consumers"
  if ((round == 1)); then
    run small 1 "$bench/tavio_bench_whole_file_pipeline" --benchmark_filter='BM_SmallRecordings|BM_DurabilityFloor'
    run pace 1 "$bench/tavio_bench_ble_bulk_pace"
    run bluez 1 "$bench/tavio_bench_ble_bluez_fetch"
  fi
  loads+=("$(load)")
done
# The recording's own rounds, interleaved with its parecords inside the script.
"$root/bench/recording_cost.sh" "$tavio" 20 "$rounds" >"$out/recording.txt" 2>"$out/recording.err" ||
  echo "quiet_figures: recording_cost.sh failed: $(tail -1 "$out/recording.err")" >&2
loads+=("$(load)")

python3 - "$out" "$rounds" "$((SECONDS - started))" "${loads[@]}" <<'EOF'
import glob, json, re, statistics, sys

out, rounds, took, loads = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]

def results(tag):
    """Per round, {benchmark name: its entry}."""
    runs = []
    for path in sorted(glob.glob(f"{out}/{tag}.*.json")):
        try:
            runs.append({b["name"]: b for b in json.load(open(path))["benchmarks"]})
        except (ValueError, KeyError):
            pass
    return runs

def values(tag, name, counter, scale=1.0, invert=False):
    got = []
    for run in results(tag):
        for full, entry in run.items():
            if full.split("/iterations")[0] == name and counter in entry and not entry.get("error_occurred"):
                v = entry[counter]
                if invert:
                    v = 1.0 / v if v else 0.0
                got.append(v * scale)
    return got

def spread(vs, digits=2, unit=""):
    if not vs:
        return "no figure (failed or skipped)"
    m = statistics.median(vs)
    text = f"{m:.{digits}f}{unit}"
    if len(vs) > 1:
        text += f" ({min(vs):.{digits}f}–{max(vs):.{digits}f}, {len(vs)} runs)"
    return text

low, high = min(map(float, loads)), max(map(float, loads))

def row(what, figure):
    print(f"{what}: {figure}; load average {low:.1f}–{high:.1f}")

row("HTTP GET plain ÷ bare libcurl", spread(values("http", "get_vs_libcurl/0", "ratio")))
row("HTTP GET TLS ÷ bare libcurl", spread(values("http", "get_vs_libcurl/1", "ratio")))
row("HTTP streamed 64 KiB ÷ bare libcurl", spread(values("http", "streamed_vs_libcurl/65536", "ratio")))
row("HTTP streamed 4 MiB ÷ bare libcurl", spread(values("http", "streamed_vs_libcurl/4194304", "ratio")))
for tag, where in (("ipc", "free"), ("ipc1", "on one core"), ("ipc2", "on two cores")):
    name = "IpcRoundTrip"
    p50 = values(tag, name, "p50_us")
    ref = values(tag, name, "reference_p50_us")
    row(f"IPC round trip p50 ÷ minimal program, {where}",
        spread(values(tag, name, "ratio")) + f"; {spread(p50, 1, ' µs')} against {spread(ref, 1, ' µs')}")
row("Wi-Fi 50 MB time ÷ plain TCP client", spread(values("wifi", "BM_WifiDownloadSideBySide", "ratio")))
row("Wi-Fi 50 MB receiving CPU ÷ plain TCP client",
    spread(values("wifi", "BM_WifiDownloadSideBySide", "receive_cpu_ratio")))
row("chunked retrieval, bare ÷ retrieval",
    spread(values("chunked", "BM_ChunkedSession", "throughput_ratio")))
row("decrypt_recording, bare ÷ project",
    spread(values("decrypt", "BM_DecryptRecording", "ratio", invert=True)))
ours = values("aes", "BM_BlockRun/16384", "bytes_per_second", 1e-9)
theirs = []
for path in sorted(glob.glob(f"{out}/openssl.*.txt")):
    m = re.search(r"^AES-128-ECB\s+([\d.]+)k", open(path).read(), re.M)
    if m:
        theirs.append(float(m.group(1)) * 1000 / 1e9)
pairs = [a / b for a, b in zip(ours, theirs) if b]
row("AES block run ÷ openssl speed, 16384-byte blocks",
    spread(pairs) + f"; {spread(ours, 2, ' GB/s')} against {spread(theirs, 2, ' GB/s')}")
row("whole-file pipeline 100 MB, bare ÷ pipeline",
    spread(values("pipeline", "BM_LargeRecording", "throughput_ratio")))
proj = values("small", "BM_SmallRecordings/1", "project_us", 1e-3)
ref = values("small", "BM_SmallRecordings/1", "reference_us", 1e-3)
floor = values("small", "BM_DurabilityFloor", "project_us", 1e-3)
row("whole-file pipeline 1,000 × 64 KiB, per file",
    f"{spread(proj, 2, ' ms')} against {spread(ref, 2, ' ms')} bare; floor {spread(floor, 2, ' ms')} (one run)")
row("second launch's hand-over",
    spread(values("launch", "SecondLaunchHandOver", "mean_ms"), 1, " ms") + "; ÷ tavio --help "
    + spread(values("launch", "SecondLaunchHandOver", "ratio_to_floor")))
cpu, rss = [], []
for path in sorted(glob.glob(f"{out}/help.*.txt")):
    fields = open(path).read().split()
    if len(fields) >= 3:
        cpu.append((float(fields[0]) + float(fields[1])) * 1000)
        rss.append(float(fields[2]) / 1024)
row("tavio --help", f"CPU {spread(cpu, 0, ' ms')}, resident {spread(rss, 1, ' MiB')}")
lookup = values("store", "BM_SideBySideGetRecord", "project_us")
bare = values("store", "BM_SideBySideGetRecord", "reference_us")
row("sync store lookup, 10,000 recordings", f"{spread(lookup, 1, ' µs')} against {spread(bare, 1, ' µs')} bare")
for arg, sync in (("1", "NORMAL"), ("0", "FULL")):
    store = values("store", f"BM_StoreUpdateStatus/{arg}", "real_time", 1e-3)
    bare = values("store", f"BM_BareUpdateStatus/{arg}", "real_time", 1e-3)
    row(f"sync store status update, {sync} sync", f"{spread(store, 1, ' µs')} against {spread(bare, 1, ' µs')} bare")
row("last 30 s chunk of 2 hours ÷ of 1 minute",
    spread(values("extraction", "LastChunkOfTwoHoursAgainstOneMinute", "ratio")))
row("WAV writer, × real time on one core",
    spread(values("consumers", "BM_WavWriterHour", "realtime_x"), 0))
row("visualiser, × real time on one core",
    spread(values("consumers", "BM_VisualizerHour", "realtime_x"), 0))
for name, what in (("BM_BulkFileAtTheLinksPace/500/2097152", "2 MB at 360 KB/s"),
                   ("BM_BulkFileAtTheLinksPace/2000/1048576", "1 MB at 90 KB/s")):
    row(f"BLE bulk pace, delivered ÷ offered, {what}",
        spread(values("pace", name, "delivered_over_offered"), 3) + " (one run)")
for name, what in (("BM_ChunkFetchBluezAgainstSimulation/244/100", "244-byte frames every 100 µs"),
                   ("BM_ChunkFetchBluezAgainstSimulation/4096/100", "4096-byte frames every 100 µs")):
    row(f"BLE 4 MiB through the fake BlueZ ÷ simulation, {what}",
        spread(values("bluez", name, "ratio")) + " (one run)")
recording = open(f"{out}/recording.txt").read()
ratios = [float(r) for r in re.findall(r"ratio ([\d.]+)", recording)]
ours = [int(w) for w in re.findall(r"wake-ups a second: tavio (\d+)", recording)]
theirs = [int(w) for w in re.findall(r"two parecords (\d+)\s*$", recording, re.M)]
row("recording CPU ÷ two parecords (20 s)",
    spread(ratios) + f"; wake-ups a second {spread(ours, 0)} against {spread(theirs, 0)}")
print(f"load average {low:.1f}–{high:.1f} over the run ({took} s, {rounds} rounds)")
EOF
