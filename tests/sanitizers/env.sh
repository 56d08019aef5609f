# The sanitizers' settings of scripts/asan and scripts/tsan, and of their
# probe (tests/sanitizers/probe); sourced by each. A process in which a
# sanitizer reported ends with status 66 (tests/support/SanitizerReports.h):
# the thread sanitizer at its end, the address and undefined-behaviour
# sanitizers at their first report.
sanitizers_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# TSAN_OPTIONS: a report fails the run but the run goes on; a fork after
# threads is allowed (test children); suppressions proven false, each with
# its reason, in tsan.supp.
# G_SLICE=always-malloc: GLib (under Qt's event dispatcher on every QThread)
# hands out its small blocks with malloc and free, as GLib does by itself
# from 2.76 on, instead of from slab pages of its slice allocator. Those pages
# pass between threads inside GLib under its own mutex, a futex the sanitizer
# does not see: a page taken with posix_memalign on one thread and freed on
# another read as a race, wholly inside GLib, whose stripped frames no
# suppression can name (and a module-wide one would hide our races reached
# through GLib's dispatch).
vlm_tsan_env() {
  export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 die_after_fork=0 suppressions=$sanitizers_dir/../framework/transfer/tsan.supp ${TSAN_OPTIONS:-}"
  export G_SLICE=always-malloc
}

# vlm_asan_env REPORTS: LSAN_OPTIONS and UBSAN_OPTIONS exported, and
# vlm_asan_options for ASAN_OPTIONS (a pass may add to it). Memory errors and
# leaks go to files in REPORTS, named after the executable and the process
# (both runtimes read the log path; the one read last wins); undefined
# behaviour goes to the process's error output whatever the path says.
vlm_asan_env() {
  local logto="log_path=$1/report:log_exe_name=1"
  vlm_asan_options="detect_leaks=1:abort_on_error=0:exitcode=66:$logto"
  export LSAN_OPTIONS="suppressions=$sanitizers_dir/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=66:suppressions=$sanitizers_dir/ubsan.supp:$logto"
}
