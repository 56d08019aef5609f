#!/usr/bin/env bash
# Ctrl+C in the demo while logged on: SIGINT to the demo's whole process
# group, as a terminal sends it. The demo must end, with no process of its
# group left and its temporary folder gone (and not made again later).
#
#   interrupt_check.sh DEMO PREFIX ACCOUNT_TOOL
set -uo pipefail
demo="$1" prefix="$2" account_tool="$3"
out="$(mktemp "${TMPDIR:-/tmp}/velmora-interrupt.XXXXXX")"
trap 'rm -f "$out"' EXIT

# A group of its own (a background job of a script is no group leader, so
# setsid does not fork: the demo's pid is its group's id), with SIGINT's
# default action as under a terminal (a background job of a script starts
# with SIGINT ignored).
setsid env --default-signal=INT "$demo" --smoke --hold --prefix "$prefix" --account-tool "$account_tool" >"$out" 2>&1 &
group=$!

fail() {
  echo "interrupt check: $*" >&2
  cat "$out" >&2
  kill -KILL -- "-$group" 2>/dev/null || true
  exit 1
}

for _ in $(seq 1 240); do
  grep -q '^demo: logged on' "$out" && break
  kill -0 "$group" 2>/dev/null || fail "the demo ended before the logon"
  sleep 0.5
done
grep -q '^demo: logged on' "$out" || fail "no logon within 120 s"
folder="$(sed -n 's/^demo: data folder //p' "$out")"
[ -n "$folder" ] && [ -d "$folder" ] || fail "no data folder named"

kill -INT -- "-$group"
ended=0
for _ in $(seq 1 120); do
  if ! kill -0 "$group" 2>/dev/null; then
    ended=1
    break
  fi
  sleep 0.5
done
[ "$ended" = 1 ] || fail "the demo did not end within 60 s of Ctrl+C"
wait "$group" 2>/dev/null
sleep 1
left="$(pgrep -g "$group" -a 2>/dev/null || true)"
[ -z "$left" ] || fail "processes of the demo are left: $left"
[ ! -e "$folder" ] || fail "the data folder $folder is left"
! grep -q "^demo: a sanitizer reported" "$out" || fail "a sanitizer reported"
echo "interrupt check: the demo ended, nothing left"
