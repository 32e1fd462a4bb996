#!/usr/bin/env bash
# Checks that the #include lines follow the layering: an area includes only itself and the areas
# listed before it in the top CMakeLists.txt, so there is no cycle between areas. Also:
# - src/ sees the platform only through platform/include, and includes no OpenBLAS, METIS, FFTW or
#   MPI header;
# - the platform includes nothing of src/ but src/support, since it reaches the library through
#   exported entries;
# - platform/core/<area> and platform/kernels/<area> follow the same order among themselves.
# Prints each line that breaks a rule and exits 1 if there is any. Usage: include_arrows.sh [root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The areas, bottom up, as the top CMakeLists.txt lists them.
areas=$(sed -n '/^set(areas/,/)/p' CMakeLists.txt | tr -d '()' | tr -s ' \n' '\n' | grep -v '^set$\|^areas$\|^$')

find src platform -name '*.h' -o -name '*.cpp' | sort | xargs grep -H -n -E '^\s*#\s*include' |
    awk -v list="$areas" '
    BEGIN {
        n = split(list, names, "\n")
        for (i = 1; i <= n; ++i) rank[names[i]] = i
        third_party = "^(cblas|lapacke|openblas|f77blas|metis|fftw3|mpi)[a-z_]*\\.h$"
        bad = 0
    }
    function fail(why) { print where ": " why ": " header; bad = 1 }
    {
        split($0, field, ":")
        file = field[1]
        where = field[1] ":" field[2]
        if (!match($0, /#[ \t]*include[ \t]*[<"][^">]+[">]/)) next
        header = substr($0, RSTART, RLENGTH)
        quoted = header ~ /"/
        sub(/^#[ \t]*include[ \t]*[<"]/, "", header)
        sub(/[">]$/, "", header)
        split(file, path, "/")
        split(header, target, "/")

        if (path[1] == "src") {
            area = path[2]
            if (!quoted) {
                if (header ~ third_party) fail("a third-party header in src/")
                next
            }
            if (target[1] ~ /^(core|kernels|dense|fftw|tkr)$/) fail("the platform past its interface")
            if ((target[1] in rank) && target[1] != area && (area in rank) &&
                rank[target[1]] > rank[area])
                fail(area " includes " target[1] ", which stands above it")
            next
        }
        # The platform.
        if (!quoted) next
        if ((target[1] in rank) && target[1] != "support")
            fail("the platform includes the library")
        if ((path[2] == "core" || path[2] == "kernels") && length(path) > 3 &&
            (target[1] == "core" || target[1] == "kernels") && length(target) > 2) {
            area = path[3]
            if ((area in rank) && (target[2] in rank) && target[2] != area &&
                rank[target[2]] > rank[area])
                fail(path[2] "/" area " includes " target[1] "/" target[2] ", which stands above it")
        }
    }
    END { exit bad }'
