#!/usr/bin/env bash
# Lists the tracked C++ files that .clang-format would change; non-zero exit when any.
# clang-format comes from Debian's package of that name (Tools/deps.sh installs it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bad=()
while IFS= read -r file; do
	clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done < <(git ls-files '*.cpp' '*.h')
if ((${#bad[@]})); then
	echo "Files that do not match .clang-format (run clang-format -i on them):"
	printf '    %s\n' "${bad[@]}"
	exit 1
fi
echo "Formatting: every C++ file matches .clang-format."
