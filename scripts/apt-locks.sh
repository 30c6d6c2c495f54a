# Sourced by scripts/setup and scripts/check-setup-locks: apt-get calls that wait, bounded and
# saying so, while another package tool holds a lock they need. Right after boot the daily
# update job holds the package lists' lock and a desktop's automatic updates the package
# manager's; apt-get waits for the package manager's locks only when told (DPkg::Lock::Timeout)
# and fails at once on the lists' lock, so these wait for every one of them first.
#
#   apt_update                  apt-get update, quietly
#   apt_install PACKAGE...      apt-get install without recommendations, quietly
#
# TAVIO_SETUP_LOCK_WAIT_SECS bounds each call's wait (300). Set `sudo` to "sudo" to run
# apt-get through it.

apt_lock_limit_secs="${TAVIO_SETUP_LOCK_WAIT_SECS:-300}"

# "pid (name)" of a process holding a record lock on the file, as /proc/locks lists it (the
# device as hexadecimal major:minor, then the inode); nothing when none holds one. apt and
# dpkg take record locks (fcntl), which flock(1) locks neither see nor block.
apt_lock_holder() {
  local file="$1" dev ino id pid comm
  read -r dev ino < <(stat -L -c '%d %i' "$file" 2>/dev/null) || return 0
  id=$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$ino")
  pid=$(awk -v id="$id" '($2 == "POSIX" || $2 == "OFDLCK") && $6 == id { print $5; exit }' /proc/locks)
  [[ -n "$pid" ]] || return 0
  comm=$(cat "/proc/$pid/comm" 2>/dev/null || echo "unknown")
  echo "$pid ($comm)"
}

apt_locks=(/var/lib/apt/lists/lock /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock)
declare -A apt_lock_names=(
  [/var/lib/apt/lists/lock]="the package lists' lock"
  [/var/lib/dpkg/lock-frontend]="the package manager's front-end lock"
  [/var/lib/dpkg/lock]="the package manager's lock"
)

# Waits until no other process holds any of apt's locks, or until `deadline` (in SECONDS);
# false then, with a line naming the lock and its holder.
apt_wait_for_locks() {
  local deadline="$1" lock holder said=""
  for lock in "${apt_locks[@]}"; do
    while holder=$(apt_lock_holder "$lock") && [[ -n "$holder" ]]; do
      if ((SECONDS >= deadline)); then
        echo "setup: ${apt_lock_names[$lock]} ($lock) is still held by process $holder; giving up" >&2
        return 1
      fi
      if [[ "$said" != "$lock" ]]; then
        echo "setup: waiting for ${apt_lock_names[$lock]} ($lock), held by process $holder, for up to $((deadline - SECONDS)) s" >&2
        said="$lock"
      fi
      sleep 1
    done
  done
}

# Runs apt-get with its arguments once the locks are free. A lock taken again between the wait
# and apt-get's own attempt: apt-get waits for the package manager's locks itself for the time
# left, and a refusal of the lists' lock sends this back to waiting.
apt_get_waiting() {
  local deadline=$((SECONDS + apt_lock_limit_secs)) errors rc
  errors=$(mktemp)
  while :; do
    apt_wait_for_locks "$deadline" || { rm -f "$errors"; return 1; }
    rc=0
    LC_ALL=C ${sudo:-} apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 1)) \
      "$@" 2>"$errors" || rc=$?
    if ((rc != 0)) && grep -q "Could not get lock /var/lib/apt/lists/lock" "$errors" &&
      ((SECONDS < deadline)); then
      # A holder /proc/locks does not show would otherwise have apt-get started again at once.
      sleep 1
      continue
    fi
    cat "$errors" >&2
    rm -f "$errors"
    return "$rc"
  done
}

apt_update() { apt_get_waiting update -qq; }

apt_install() { apt_get_waiting install -y -qq --no-install-recommends "$@" >/dev/null; }
