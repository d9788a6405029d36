#!/usr/bin/env bash
# Runs the test suite on a busy machine, as a server host or a build machine shared with
# other work is: stress-ng keeps every core busy the whole time (started here, and stopped
# here however the script ends). The whole suite runs twice, then the suites of the
# slowest tests run three times over, two at once (ctest --repeat until-fail:3 -j2); the
# slowest are read from ctest's own record of the earlier runs. Every round runs even when
# an earlier one failed; the exit status is non-zero when any round failed.
#
#   Tools/stress-test.sh                 # builds like ./test first
#   Tools/stress-test.sh -R HostileScripts   # arguments go to ctest in the whole-suite rounds
#   QRVT_STRESS_SLOWEST=20 Tools/stress-test.sh   # how many slowest tests pick the suites (10)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
"$root/Tools/deps.sh"

cores="$(nproc)"
slowest="${QRVT_STRESS_SLOWEST:-10}"

# In a session of its own, so that the stop reaches stress-ng's workers too; the time-out
# ends it even if this script is killed without running its trap.
setsid stress-ng --cpu "$cores" --timeout 3h --quiet >/dev/null 2>&1 &
stress_pid=$!
stop_stress() {
	kill -TERM -- "-$stress_pid" 2>/dev/null || true
	wait "$stress_pid" 2>/dev/null || true
}
trap stop_stress EXIT
trap 'exit 130' INT TERM
sleep 1
kill -0 "$stress_pid" 2>/dev/null || {
	echo "stress-ng did not start" >&2
	exit 1
}

failed=()
round() {
	local name="$1"
	shift
	echo "== $name (every core kept busy by stress-ng --cpu $cores)"
	if ctest --test-dir "$build" --output-on-failure "$@"; then
		echo "== $name: passed"
	else
		echo "== $name: FAILED"
		failed+=("$name")
	fi
}

round "whole suite, run 1 of 2" -j "$cores" "$@"
round "whole suite, run 2 of 2" -j "$cores" "$@"

# "Suite.Test" or "Instance/Suite.Test/Param": the suites of the slowest tests.
costs="$build/Testing/Temporary/CTestCostData.txt"
# awk reads to the end (a pipe cut short by head would fail the script under pipefail).
suites=$(sed '/^---$/q' "$costs" | grep -v '^---$' | sort -k3 -g -r \
	| awk -v n="$slowest" 'NR <= n { name = $1; sub(/\.[^.]*$/, "", name); sub(/^.*\//, "", name); print name }' \
	| sort -u | paste -sd'|')
if [[ -n "$suites" ]]; then
	round "slowest suites ($suites), three times over" -R "(^|/)($suites)\." --repeat until-fail:3 -j2
fi

if ((${#failed[@]})); then
	printf 'Failed under load: %s\n' "${failed[@]}"
	exit 1
fi
echo "Every round passed under load."
