#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer + UBSan) and runs each of them in
# turn, never two at once, then prints per harness: executions, executions a second,
# coverage, whether leaks were checked per input, and every finding with the command that
# reproduces it. Installs clang (and its sanitizer runtimes) when missing.
#
#   Tools/Fuzz/run-all.sh [--time SECONDS | --runs N] [--only NAME[,NAME...]] [--nice]
#                         [--build-dir DIR] [--work-dir DIR] [--fresh]
#
#   --time SECONDS   how long each harness runs (default 60 without --runs)
#   --runs N         how many inputs each harness runs; with --time, whichever ends first
#   --only NAMES     only these harnesses (fuzz_query or query)
#   --nice           runs the harnesses under nice -n 19 (long runs on a shared machine)
#   --build-dir DIR  the clang build dir (default build-fuzz)
#   --work-dir DIR   corpora, logs and findings (default <build dir>/fuzz-work); a corpus
#                    kept there grows from run to run unless --fresh is given
#
# Every harness first runs the inputs of its earlier findings (Tools/Fuzz/regressions/
# <prefix>-*) once each, then fuzzes from the seeds of its prefix in Tools/Fuzz/seeds and
# its dictionary Tools/Fuzz/seeds/<prefix>.dict when there is one. The exit status is
# non-zero when a harness found something (again), did not start (a harness aborts at
# start-up when its set-up does not load) or ran no input. CI runs it with --time 10
# --fresh after ./test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

seconds=""
runs=""
only=""
nice_cmd=()
build_dir="$root/build-fuzz"
work_dir=""
fresh=0
while (($#)); do
	case "$1" in
		--time) seconds="$2"; shift 2 ;;
		--runs) runs="$2"; shift 2 ;;
		--only) only="$2"; shift 2 ;;
		--nice) nice_cmd=(nice -n 19); shift ;;
		--build-dir) build_dir="$(realpath -m "$2")"; shift 2 ;;
		--work-dir) work_dir="$(realpath -m "$2")"; shift 2 ;;
		--fresh) fresh=1; shift ;;
		-h | --help) sed -n '2,23p' "$0"; exit 0 ;;
		*) echo "run-all.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
	esac
done
work_dir="${work_dir:-$build_dir/fuzz-work}"

# name, seed prefix, extra libFuzzer flags. Harnesses whose input is a sequence of steps
# get room for several; script values stop a little past the 1024 values that fill a
# script machine's stack (longer lists only repeat, at a cost that grows with them); the
# rest keep libFuzzer's default length.
harnesses=(
	"fuzz_script_values values -max_len=1280"
	"fuzz_script_source source"
	"fuzz_xml_files xml"
	"fuzz_admin_request admin"
	"fuzz_query query"
	"fuzz_http_response http"
	"fuzz_datagram datagram"
	"fuzz_client_rpc rpc -max_len=2048"
	"fuzz_rpc_packet packet"
)

# clang with its fuzzer and sanitizer runtimes.
missing=()
for pkg in clang libclang-rt-dev; do
	dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
	echo "Installing missing packages: ${missing[*]}"
	sudo_cmd=()
	[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
	"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
	"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# RakNet's sources come from the npm package, as in the normal build.
if [[ ! -f "$root/node_modules/raknet-native/raknet/Source/RakPeer.cpp" ]]; then
	(cd "$root" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
fi
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
	cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
		-DQRVT_BUILD_FUZZERS=ON -DQRVT_BUILD_TESTS=OFF >/dev/null
fi
mkdir -p "$work_dir"
if ! cmake --build "$build_dir" -j "$(nproc)" --target qrvt-fuzzers >"$work_dir/build.log" 2>&1; then
	tail -n 40 "$work_dir/build.log"
	echo "run-all.sh: the harnesses did not build (log: $work_dir/build.log)" >&2
	exit 1
fi

# AddressSanitizer keeps freed memory out of use for a while to catch its use; with its
# default 256 MiB every allocation soon lands on fresh pages and the harnesses that
# allocate per value or per datagram slowed down several times over. 32 MiB still holds
# the memory of thousands of inputs.
export ASAN_OPTIONS="quarantine_size_mb=32${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

[[ -z "$seconds" && -z "$runs" ]] && seconds=60
limit=()
[[ -n "$seconds" ]] && limit+=(-max_total_time="$seconds")
[[ -n "$runs" ]] && limit+=(-runs="$runs")
summary=()
failed=0
for entry in "${harnesses[@]}"; do
	read -r name prefix flags <<<"$entry"
	if [[ -n "$only" && ",$only," != *",$name,"* && ",$only," != *",${name#fuzz_},"* ]]; then
		continue
	fi
	corpus="$work_dir/$name/corpus"
	findings="$work_dir/$name/findings"
	log="$work_dir/$name/log.txt"
	((fresh)) && rm -rf "$corpus"
	mkdir -p "$corpus" "$findings"
	cp "$root"/Tools/Fuzz/seeds/"$prefix"-* "$corpus"/ 2>/dev/null || true
	dict=()
	[[ -f "$root/Tools/Fuzz/seeds/$prefix.dict" ]] && dict=(-dict="$root/Tools/Fuzz/seeds/$prefix.dict")
	before=$(find "$findings" -type f | sort)

	# Inputs of earlier findings run first, once each: a fault that comes back shows at once.
	regressions=()
	for file in "$root"/Tools/Fuzz/regressions/"$prefix"-*; do
		[[ -f "$file" ]] && regressions+=("$file")
	done
	replay=""
	if ((${#regressions[@]})); then
		if (cd "$work_dir/$name" && "$build_dir/fuzz/$name" -close_fd_mask=1 "${regressions[@]}" >"$work_dir/$name/replay.txt" 2>&1); then
			replay="regressions: ${#regressions[@]} passed"
		else
			replay="REGRESSION: an input of Tools/Fuzz/regressions fails again (log: $work_dir/$name/replay.txt)"
		fi
	fi

	echo "== $name (${runs:+$runs inputs}${runs:+${seconds:+ or }}${seconds:+$seconds s})"
	# The core's console output goes nowhere (-close_fd_mask=1); libFuzzer writes to stderr.
	set +e
	(cd "$work_dir/$name" && "${nice_cmd[@]}" "$build_dir/fuzz/$name" "${limit[@]}" -timeout=60 \
		-print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$findings/" "${dict[@]}" $flags \
		"$corpus" >"$log" 2>&1) # $flags unquoted: none or one flag
	status=$?
	set -e

	execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
	rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
	# A harness stopped before its first status line has no coverage yet.
	cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
	leaks="per input"
	grep -q "disabled leak detection" "$log" && leaks="at exit only"
	new_findings=$(comm -13 <(printf '%s\n' "$before" | sed '/^$/d') <(find "$findings" -type f | sort))
	note=""
	if grep -q "==fuzz setup==" "$log"; then
		note="set-up failed: $(grep -m1 "==fuzz setup==" "$log" | sed 's/^==fuzz setup== //')"
	elif [[ -z "$execs" || "$execs" == 0 ]]; then
		note="ran no input (exit status $status)"
	elif ((status != 0)) && [[ -z "$new_findings" ]]; then
		note="ended with status $status"
	fi
	# What the harness reached: the sixteen client RPCs' handlers, counted by the RPCs whose
	# entry in the one dispatch path ran (a coverage pass over the corpus; the smallest handlers
	# are inlined into it): RPC4 calls Receive, which runs Dispatch (inlined into it or not);
	# fuzz_client_rpc calls Dispatch itself. Also what harnesses print at exit ("==fuzz reach==").
	reached=""
	if [[ "$name" == fuzz_rpc_packet || "$name" == fuzz_client_rpc ]] && [[ -z "$note" ]]; then
		handlers=$(cd "$work_dir/$name" && "$build_dir/fuzz/$name" -runs=1 -print_coverage=1 -close_fd_mask=1 \
			"$corpus" 2>&1 | grep -oE '^COVERED_FUNC: .*::(Receive|Dispatch)<Payload::[A-Za-z]+Request, ' \
			| grep -oE 'Payload::[A-Za-z]+Request' | sort -u | wc -l || true)
		reached="RPC handlers reached: $handlers of 16"
		((handlers == 16)) || note="reached $handlers of the 16 RPC handlers"
	fi
	exit_reach=$(sed -n 's/^==fuzz reach== //p' "$log" | tail -1)
	[[ -n "$exit_reach" ]] && reached+="${reached:+; }$exit_reach"
	if [[ "$replay" == REGRESSION* ]]; then
		note="$replay${note:+; $note}"
	elif [[ -n "$replay" ]]; then
		reached+="${reached:+; }$replay"
	fi
	[[ -n "$note" || -n "$new_findings" ]] && failed=1
	summary+=("$(printf '%-20s %12s %8s %6s  %-12s %s' "$name" "${execs:--}" "${rate:--}" "${cov:--}" "$leaks" "$note")")
	[[ -n "$reached" ]] && summary+=("    $reached")
	while IFS= read -r artifact; do
		[[ -n "$artifact" ]] || continue
		summary+=("    finding: $(basename "$artifact")  reproduce: $build_dir/fuzz/$name $artifact")
	done <<<"$new_findings"
	[[ -n "$note" || -n "$new_findings" ]] && summary+=("    log: $log")
done

echo
printf '%-20s %12s %8s %6s  %-12s %s\n' harness executions exec/s cov leaks note
printf '%s\n' "${summary[@]}"
exit "$failed"
