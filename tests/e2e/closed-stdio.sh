#!/usr/bin/env bash
# The program started with standard output or standard error closed, on a JACK server of its
# own. A closed descriptor would be taken by the first file a library opens: libjack's shared
# metadata database in /dev/shm, which the program's lines would then damage for every JACK
# client of the user. So this runs only in a mount namespace of its own with a fresh /dev/shm
# (and skips, status 77, where none can be made).
#   closed-stdio.sh TRAQUETA
set -u
prog=$1
if [ "${TQ_OWN_SHM:-}" != 1 ]; then
  unshare -m --propagation private true 2>/dev/null || {
    echo "skipped: no mount namespace of our own (needs root)"
    exit 77
  }
  TQ_OWN_SHM=1 exec unshare -m --propagation private "$0" "$@"
fi
mount -t tmpfs tq-shm /dev/shm || {
  echo "skipped: no tmpfs for /dev/shm"
  exit 77
}
work=$(mktemp -d /dev/shm/tq-work.XXXXXX)
server=tq-closed-$$
export JACK_DEFAULT_SERVER=$server
jackd -n "$server" -R -P 70 -S -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
seq_pid=
stop() {
  [ -n "$seq_pid" ] && kill -9 "$seq_pid" 2>/dev/null
  kill "$jackd_pid" 2>/dev/null
  wait 2>/dev/null
}
trap stop EXIT
fail=0
check() {  # <what> <condition...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else
    echo "FAILED: $what"
    fail=1
  fi
}
jack_wait -w -s "$server" -t 10 >/dev/null 2>&1 || {
  echo "jackd did not start"
  cat "$work/jackd.log"
  exit 1
}
# A note twice a second.
jack_midiseq tq_seq 24000 0 60 8000 >/dev/null 2>&1 &
seq_pid=$!
disown "$seq_pid"  # killed at the end without a word from the shell
for _ in $(seq 100); do
  jack_lsp 2>/dev/null | grep -qx 'tq_seq:out' && break
  sleep 0.1
done

# Standard output closed: nothing to print to, so nothing is opened and the run fails.
"$prog" --monitor tq_seq:out --for 1 >&- 2>"$work/err1"
rc=$?
check "a monitor with its output closed exits 1 (got $rc)" [ $rc = 1 ]
check "and says why: $(head -c 200 "$work/err1")" grep -q "standard output is closed" "$work/err1"
"$prog" --list >&- 2>/dev/null
rc=$?
check "--list with its output closed exits 1 (got $rc)" [ $rc = 1 ]

# Standard error closed: the lines still come, and the summary goes nowhere, not into a file
# that a library opened.
"$prog" --monitor tq_seq:out --for 1.5 >"$work/out2" 2>&-
rc=$?
check "a monitor with its errors closed exits 0 (got $rc)" [ $rc = 0 ]
check "and prints the notes" grep -q "Note On" "$work/out2"

# Nothing of ours in JACK's database, and its next client finds it whole.
check "no line of ours in JACK's files" [ -z "$(grep -rlE 'traqueta|Note On' /dev/shm/jack_db* 2>/dev/null)" ]
jack_lsp >/dev/null 2>"$work/lsp.err"
check "another JACK client finds the database whole: $(head -c 200 "$work/lsp.err")" \
  [ -z "$(grep -E 'BDB|PANIC' "$work/lsp.err")" ]
exit $fail
