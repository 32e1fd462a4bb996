#!/usr/bin/env bash
# Installs the build into a scratch folder and uses it as a caller would.
set -euo pipefail
source_dir=$1 build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix lib=$scratch/prefix/$3
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
cd "$scratch"

echo "Each header compiles alone, as C99 and as C++, and zul.h includes it"
for header in "$prefix"/include/zul/*.h; do
    name=zul/$(basename "$header")
    echo "#include <$name>" >header.c
    gcc -std=c99 -pedantic -Wall -Wextra -Werror -I"$prefix/include" -fsyntax-only header.c
    g++ -std=c++11 -Wall -Wextra -Werror -I"$prefix/include" -fsyntax-only -x c++ header.c
    gcc -I"$prefix/include" -M "$prefix/include/zul/zul.h" | grep "$name" >/dev/null ||
        { echo "zul.h lacks $name"; exit 1; }
done

echo "Every declared function is exported, and no name of OpenBLAS is"
gcc -I"$prefix/include" -fsyntax-only -aux-info prototypes -x c "$prefix/include/zul/zul.h"
sed -nE 's|^/\* [^ ]*/zul/[^ ]* \*/ extern [^(]*\b([A-Za-z_0-9]+) \(.*|\1|p' prototypes |
    sort -u >declared
nm -D --defined-only "$lib"/libzul_*.so | awk 'NF == 3 { print $3 }' | sort -u >exported
grep -qx zul_blas_dgemm declared
if comm -23 declared exported | grep .; then exit 1; fi
if grep -E '^(dgemm_|xerbla_|cblas_.*|openblas_.*|.*blas_memory_.*)$' exported; then exit 1; fi

echo "Every exported entry of a family for callers is declared"
# The sparse, graph, solver and transform families also export the stages and range bodies through
# which the platform and the other areas call them, and no header names those. These families, and
# the caller forms of the legacy sparse and graph ones, hold entries for callers only.
nm -D --defined-only "$lib"/libzul_thread.so | awk 'NF == 3 { print $3 }' |
    grep -E '^zul_(serv|blas|lapack|pdepl|vml|vsl|df|trans|xblas)_|^zul_spblas_(lp64_)?zul_|^zul_graph_.*_internal$' |
    grep -v '^zul_graph_internal_' | sort -u >for_callers
grep -qx zul_serv_get_max_threads for_callers
if comm -23 for_callers declared | grep .; then exit 1; fi

echo "The examples build with the CMake package"
cmake -S "$source_dir/examples" -B examples -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build examples >/dev/null
ctest --test-dir examples --output-on-failure

echo "An example builds with pkg-config"
# shellcheck disable=SC2046
gcc -std=c99 "$source_dir/examples/matrix_product.c" -o product -lm -Wl,-rpath,"$lib" \
    $(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags --libs zul)
./product

echo "zul.pc names the installed tree, and a moved tree through --define-prefix"
pc() { PKG_CONFIG_PATH=$1 pkg-config "${@:2}" zul; }
[[ $(pc "$lib/pkgconfig" --variable=prefix) == "$prefix" ]]
[[ $(pc "$lib/pkgconfig" --libs) == "-L$lib -lzul_platform -lzul_thread "* ]]
[[ $(pc "$lib/pkgconfig" --cflags) == "-I$prefix/include"* ]]
mv "$prefix" "$scratch/moved"
[[ $(pc "$scratch/moved/$3/pkgconfig" --define-prefix --libs) == "-L$scratch/moved/$3 "* ]]
mv "$scratch/moved" "$prefix"

echo "The library can be opened, used and closed again"
gcc -std=c99 -I"$prefix/include" "$source_dir/tests/exports/reopen.c" -o reopen -ldl
timeout 60 ./reopen "$lib/libzul_thread.so"
