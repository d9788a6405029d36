#!/usr/bin/env bash
# Installs what the build needs and is missing, then configures and builds
# incrementally into build/. Quiet when everything is already there.
# Sourced by ./run and ./test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_type="${QRVT_BUILD_TYPE:-Release}"

apt_packages=(g++ cmake ninja-build ccache pkg-config patch nodejs npm
	libcodeblocks0 codeblocks-dev libcivetweb-dev libtinyxml-dev libsqlite3-dev
	libgtest-dev libgmock-dev libbenchmark-dev)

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
cmake --build "$root/build" -j "$(nproc)" ${QRVT_BUILD_TARGET:+--target "$QRVT_BUILD_TARGET"}
