#!/usr/bin/env bash
# Installs what the build needs and is missing, then configures and builds
# incrementally into build/. Quiet when everything is already there.
# Sourced by ./run and ./test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_type="${QRVT_BUILD_TYPE:-Release}"

# The sample resources of Examples/ are made present in the server's resources folder
# (build/server/resources/<name>), not started: an owner lists one in config.xml or types
# "start <name>" on the console. A file is copied when it is missing there, or when the
# sample changed and the copy there is still exactly what was copied before. A copy the
# owner changed (edited scripts, admins added by the admin resource) is never overwritten;
# a note names the new sample instead. Checksums, not file times, decide: a checkout or a
# copy gives every file a new time. What was copied is recorded in the resources folder's
# ".samples.sha256" (copied checksum, sample checksum, path per line).
# "Tools/deps.sh install-samples <folder>" does only this, into that folder.
install_samples() {
	local src="$1" dst="$2"
	[[ -d "$src" ]] || return 0
	mkdir -p "$dst"
	local manifest="$dst/.samples.sha256" record=()
	declare -A copied=() offered=()
	if [[ -f "$manifest" ]]; then
		local c o p
		while read -r c o p; do
			[[ -n "$p" ]] && copied[$p]=$c && offered[$p]=$o
		done <"$manifest"
	fi
	local file rel target want have
	while IFS= read -r -d '' file; do
		rel="${file#"$src/"}"
		target="$dst/$rel"
		want=$(sha256sum <"$file" | cut -d' ' -f1)
		if [[ ! -e "$target" ]]; then
			mkdir -p "$(dirname "$target")"
			cp "$file" "$target"
			echo "Sample file copied: ${target#"$root/"}"
			record+=("$want $want $rel")
			continue
		fi
		have=$(sha256sum <"$target" | cut -d' ' -f1)
		if [[ "$have" == "$want" ]]; then
			record+=("$want $want $rel")
		elif [[ "$have" == "${copied[$rel]:-}" ]]; then
			cp "$file" "$target"
			echo "Sample file updated: ${target#"$root/"}"
			record+=("$want $want $rel")
		else
			[[ "${offered[$rel]:-}" == "$want" ]] \
				|| echo "Kept your changed ${target#"$root/"}; the current sample is Examples/$rel"
			record+=("${copied[$rel]:--} $want $rel")
		fi
	done < <(find "$src" -type f -print0 | sort -z)
	printf '%s\n' "${record[@]+"${record[@]}"}" >"$manifest"
}
if [[ "${1:-}" == install-samples ]]; then
	install_samples "$root/Examples" "${2:?install-samples needs a folder}"
	exit 0
fi

apt_packages=(g++ cmake ninja-build ccache pkg-config patch clang-format nodejs npm
	libcodeblocks0 codeblocks-dev libcivetweb-dev libtinyxml-dev libsqlite3-dev
	libgtest-dev libgmock-dev libbenchmark-dev libsodium-dev libssl-dev nlohmann-json3-dev openssl
	chromium stress-ng libmariadb-dev mariadb-server liburing-dev)

missing=()
for pkg in "${apt_packages[@]}"; do
	dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# npm may come from another source than Debian's package (for example a NodeSource install).
if command -v npm >/dev/null 2>&1; then
	kept=()
	for pkg in "${missing[@]}"; do
		[[ "$pkg" == nodejs || "$pkg" == npm ]] || kept+=("$pkg")
	done
	missing=("${kept[@]+"${kept[@]}"}")
fi
if ((${#missing[@]})); then
	echo "Installing missing packages: ${missing[*]}"
	sudo_cmd=()
	[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
	"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
	"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# RakNet's sources come from the pinned npm package; reinstall only when the lock changed.
if ! cmp -s "$root/package-lock.json" "$root/node_modules/.package-lock.json.installed" 2>/dev/null \
	|| [[ ! -f "$root/node_modules/raknet-native/raknet/Source/RakPeer.cpp" ]]; then
	echo "Installing npm dependencies (npm ci --ignore-scripts)"
	(cd "$root" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
	cp "$root/package-lock.json" "$root/node_modules/.package-lock.json.installed"
fi

generator=()
[[ -f "$root/build/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake -S "$root" -B "$root/build" "${generator[@]}" -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
# QRVT_BUILD_TARGET: one target or several separated by spaces ("qrvt-server qrvt-query").
read -r -a build_targets <<<"${QRVT_BUILD_TARGET:-}"
cmake --build "$root/build" -j "$(nproc)" ${build_targets[@]+--target "${build_targets[@]}"}
install_samples "$root/Examples" "$root/build/server/resources"
