#!/usr/bin/env bash
# The relay as owners run it: the server pinned to one core, qrvt-load to the other, for a
# row of player counts, with streaming by distance (clusters of 25) and without, and the
# bare RakNet relay (bench_bare_relay) under the all-to-all load next to the server.
#
#   Bench/relay-scaling.sh [-b BUILD_DIR] [-o OUT_DIR] [-n "100 200 300 500 750 1000"] [-s SECONDS]
#                          [-x SERVER_BINARY] [-l LABEL] [-p EARLIER.tsv] [-r RUN.tsv]
#
# BUILD_DIR (default build) holds a Release build with the targets qrvt-server, qrvt-load and
# bench_bare_relay. -x measures another server binary (an earlier build, for before and after
# figures); -l names the run in the output files (default "run"). For each count the script
# prints and writes to OUT_DIR/<label>.tsv: server CPU (% of its core), near delivery and far
# relays a second (streamed), delivery (all-to-all), the slowest sender, main-loop pass p50
# and p99, resident memory after the joins and after the load, memory per joined player, the
# join time, the load tool's CPU per client, and the bare relay's CPU. OUT_DIR/<label>.svg plots
# server CPU against players (gnuplot, installed from Debian when missing); -p draws the server
# lines of an earlier run's .tsv beside them, dashed (before and after in one plot); -r draws the
# table and the plot of a run's .tsv again without measuring.
#
# Only loopback addresses; every server started here is stopped at the end, also on Ctrl-C.
set -u
cd "$(dirname "$0")/.." || exit 1

build=build
out=""
counts="100 200 300 500 750 1000"
seconds=10
server_binary=""
label=run
earlier=""
rerender=""
while getopts "b:o:n:s:x:l:p:r:h" option; do
	case "$option" in
		b) build="$OPTARG" ;;
		o) out="$OPTARG" ;;
		n) counts="$OPTARG" ;;
		s) seconds="$OPTARG" ;;
		x) server_binary="$OPTARG" ;;
		l) label="$OPTARG" ;;
		p) earlier="$OPTARG" ;;
		r) rerender="$OPTARG" ;;
		*) sed -n '2,19p' "$0"; exit 2 ;;
	esac
done
out="${out:-$build/Bench/scaling}"
server_binary="${server_binary:-$build/server/qrvt-server}"
load="$build/tools/qrvt-load"
bare="$build/Bench/bench_bare_relay"
for program in "$server_binary" "$load" "$bare"; do
	if [ -z "$rerender" ] && [ ! -x "$program" ]; then
		echo "missing $program: build the targets qrvt-server qrvt-load bench_bare_relay in $build" >&2
		exit 1
	fi
done
if [ -z "$rerender" ] && [ "$(nproc)" -lt 2 ]; then
	echo "two cores are needed: one for the server, one for the load tool" >&2
	exit 1
fi
mkdir -p "$out"
work="$(mktemp -d)"
server_pid=""
stop_server() {
	if [ -n "$server_pid" ]; then
		kill "$server_pid" 2>/dev/null
		for _ in $(seq 1 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
		kill -9 "$server_pid" 2>/dev/null
		wait "$server_pid" 2>/dev/null
		server_pid=""
	fi
	exec 7>&- 2>/dev/null
}
trap 'stop_server; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# start_target <kind> <port> <clients> [server arguments...]: the server (kind "server") in a
# folder of its own, or the bare relay, pinned to core 0; its console on fd 7.
start_target() {
	local kind="$1" port="$2" clients="$3"
	shift 3
	rm -rf "$work/run" && mkdir -p "$work/run"
	mkfifo "$work/run/console"
	if [ "$kind" = server ]; then
		cp "$server_binary" "$work/run/qrvt-server"
		(cd "$work/run" && exec taskset -c 0 ./qrvt-server -port "$port" -maxplayers "$clients" \
			-maxplayersperaddress 0 -halfopenperaddress 0 -halfopentotal 0 "$@" <console >output 2>&1) &
	else
		(cd "$work/run" && exec taskset -c 0 "$OLDPWD/$bare" "$port" "$clients" <console >output 2>&1) &
	fi
	server_pid=$!
	exec 7>"$work/run/console"
	local ready="Successfully loaded "
	[ "$kind" = bare ] && ready="bare relay ready"
	for _ in $(seq 1 100); do
		grep -q "$ready" "$work/run/output" 2>/dev/null && return 0
		sleep 0.1
	done
	echo "the $kind did not start:" >&2
	cat "$work/run/output" >&2
	return 1
}

# run_load <port> <clients> <clusters>: the load tool on core 1; its report in $work/load.
run_load() {
	local port="$1" clients="$2" clusters="$3"
	taskset -c 1 "$load" 127.0.0.1 "$port" -clients "$clients" -seconds "$seconds" -clusters "$clusters" \
		-joining 64 -serverpid "$server_pid" >"$work/load" 2>&1
}

field() { sed -n "s|$1|\\1|p" "$work/load" | head -1; }

# measure <kind> <clients> <streamed 0|1>: one row of figures, tab-separated.
measure() {
	local kind="$1" clients="$2" streamed="$3" port=$((30000 + RANDOM % 20000))
	local args=() clusters=0
	if [ "$streamed" = 1 ]; then
		args=(-streamdistance 100 -farsyncinterval 1000)
		clusters=$(((clients + 24) / 25))
	fi
	start_target "$kind" "$port" "$clients" "${args[@]}" || return 1
	run_load "$port" "$clients" "$clusters" || { cat "$work/load" >&2; stop_server; return 1; }
	local pass_p50="" pass_p99=""
	if [ "$kind" = server ]; then
		echo perf >&7
		# A saturated server may take a while to get to its console.
		for _ in $(seq 1 300); do
			grep -q "Main-loop pass over" "$work/run/output" && break
			sleep 0.1
		done
		pass_p50=$(sed -n 's/.*Main-loop pass over 60 s: p50 \([0-9.]*\) ms.*/\1/p' "$work/run/output" | tail -1)
		pass_p99=$(sed -n 's/.*Main-loop pass over 60 s: .* p99 \([0-9.]*\) ms.*/\1/p' "$work/run/output" | tail -1)
	fi
	stop_server
	printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$clients" "$streamed" \
		"$(field '^server: *\([0-9.]*\)% of a core.*')" \
		"$(field '^near: .*delivered \([0-9.]*\)%$')" \
		"$(field '^far: .*(\([0-9.]*\)/s)$')" \
		"$(field '^expected: .*delivered \([0-9.]*\)%$')" \
		"$(field '^slowest sender: \([0-9.]*\) records/s$')" \
		"${pass_p50:--}" "${pass_p99:--}" \
		"$(field '^server memory: \([0-9]*\) KiB before.*')" \
		"$(field '^server memory: .* \([0-9]*\) KiB after them.*')" \
		"$(field '^server memory: .* \([0-9]*\) KiB after the load$')" \
		"$(field '.* joined 127.0.0.1:[0-9]* in \([0-9.]*\) s;.*')" \
		"$(field '^load tool: .*, \([0-9.]*\)% per client$')"
}

tsv="$out/$label.tsv"
if [ -n "$rerender" ]; then
	label="$(basename "$rerender" .tsv)"
	[ "$(realpath "$rerender")" = "$(realpath -m "$out/$label.tsv")" ] || cp "$rerender" "$out/$label.tsv"
	tsv="$out/$label.tsv"
	counts=""
else
	printf 'target\tplayers\tstreamed\tcpu_pct\tnear_pct\tfar_per_s\tdelivered_pct\tslowest_per_s\tpass_p50_ms\tpass_p99_ms\trss_start_KiB\trss_joined_KiB\trss_loaded_KiB\tjoin_s\tload_cpu_per_client_pct\n' >"$tsv"
fi
for clients in $counts; do
	for streamed in 1 0; do
		measure server "$clients" "$streamed" >>"$tsv" || exit 1
	done
	measure bare "$clients" 0 >>"$tsv" || exit 1
	tail -3 "$tsv"
done

# The table as Bench/README.md shows it.
awk -F'\t' '
	NR == 1 { next }
	$1 == "server" && $3 == 1 { s[$2] = $0; order[++n] = $2 }
	$1 == "server" && $3 == 0 { a[$2] = $0 }
	$1 == "bare" { b[$2] = $0 }
	END {
		print "| players | streamed: CPU % / near % / far relays/s / slowest sender / pass p50 / p99 ms / RSS MiB / KiB per player / join s | all-to-all: CPU % / delivered % / slowest | bare relay: CPU % / delivered % | all-to-all / bare |"
		print "|---|---|---|---|---|"
		for (i = 1; i <= n; i++) {
			p = order[i]
			split(s[p], S, "\t"); split(a[p], A, "\t"); split(b[p], B, "\t")
			ratio = (B[4] > 0) ? sprintf("%.2f", A[4] / B[4]) : "-"
			printf "| %s | %s / %s / %.0f / %s / %s / %s / %.0f / %.1f / %s | %s / %s / %s | %s / %s | %s |\n", p,
				S[4], S[5], S[6], S[8], S[9], S[10], S[13] / 1024, (S[12] - S[11]) / p, S[14],
				A[4], A[7], A[8], B[4], B[7], ratio
		}
	}' "$tsv" | tee "$out/$label.md"

if ! command -v gnuplot >/dev/null; then
	echo "installing gnuplot from Debian for the plot" >&2
	if [ "$(id -u)" = 0 ]; then apt-get install -y -qq gnuplot-nox >/dev/null; else sudo apt-get install -y -qq gnuplot-nox >/dev/null; fi
fi
if command -v gnuplot >/dev/null; then
	awk -F'\t' '$1 == "server" && $3 == 1 { print $2, $4 }' "$tsv" >"$work/streamed.dat"
	awk -F'\t' '$1 == "server" && $3 == 0 { print $2, $4 }' "$tsv" >"$work/all.dat"
	awk -F'\t' '$1 == "bare" { print $2, $4 }' "$tsv" >"$work/bare.dat"
	extra=""
	if [ -n "$earlier" ] && [ -f "$earlier" ]; then
		awk -F'\t' '$1 == "server" && $3 == 1 { print $2, $4 }' "$earlier" >"$work/streamed-earlier.dat"
		awk -F'\t' '$1 == "server" && $3 == 0 { print $2, $4 }' "$earlier" >"$work/all-earlier.dat"
		extra=", \"$work/streamed-earlier.dat\" with linespoints dashtype 3 lc 1 title \"streamed, $(basename "$earlier" .tsv)\", \"$work/all-earlier.dat\" with linespoints dashtype 3 lc 2 title \"all-to-all, $(basename "$earlier" .tsv)\""
	fi
	gnuplot <<EOF
set terminal svg size 720,420 dynamic font "sans,12"
set output "$out/$label.svg"
set title "Server CPU against players, 30 records a second each ($label)"
set xlabel "players"
set ylabel "CPU, % of one core"
set key right bottom box opaque
set grid
set yrange [0:*]
plot "$work/streamed.dat" with linespoints lc 1 title "server, streamed (clusters of 25)", \
     "$work/all.dat" with linespoints lc 2 title "server, all-to-all", \
     "$work/bare.dat" with linespoints lc 3 title "bare RakNet relay, all-to-all", \
     80 with lines dashtype 2 lc 0 title "80 % of a core"$extra
EOF
	echo "plot: $out/$label.svg"
fi
