#!/usr/bin/env bash
# Runs the Netlib testers of one value type against Zul. They exit with 0 whatever they find, so
# each path needs its verdicts in the output, and each routine a line from the shim.
set -euo pipefail
testers=$1 preload=$2 t=$3
T=${t^^}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
ulimit -s 262144 2>/dev/null || true  # The complex eigenvalue testers keep large arrays there.

fail() { cat output; echo "$1"; exit 1; }

# run <tester> <routines left to the reference library>; the input comes on standard input.
run() {
    SHIM_LEAVE=$2 OPENBLAS_NUM_THREADS=1 LD_LIBRARY_PATH=$testers LD_PRELOAD=$preload \
        "$testers/$1$t" >output 2>served || { cat served; fail "$1$t ended early"; }
    if grep -qiE 'fail|\*\*\*|illegal|not recognized' output; then fail "$1$t failed"; fi
    grep -q 'End of tests' output || fail "$1$t did not finish"
}

passed() {
    for path; do
        grep -qE "All tests for $T$path (routines )?passed" output || fail "no verdict on $T$path"
        grep -qE "$T$path routines passed the tests of the error exits" output ||
            fail "no verdict on the error exits of $T$path"
    done
    echo "passed: $*"
}

served() {
    for routine; do
        grep -qx "served $routine" served || fail "the shim did not serve $routine"
    done
}

# Sizes above 64 start the threaded paths.
linear_input() {
    printf '%s\n' 'Linear equations' 4 '0 1 3 70' 5 '0 1 3 45 83' 1 2 3 '1 3 20' '1 0 9' \
        1 50 30.0 T T T
    for path; do
        # The triangular types above 10 only test the reference's own latrs3, which fails there.
        if [[ $path == TR ]]; then printf '%s\n' "${T}TR 10" "$(echo {1..10})"; else echo "$T$path 99"; fi
    done
}

# symmetric_input <sizes> <matrix types>
symmetric_input() {
    printf '%s\n' 'SEP: Symmetric eigenvalues' "$(wc -w <<<"$1")" "$1" 1 10 2 1 50.0 T F T 1 \
        "SEP $(wc -w <<<"$2")" "$2"
}

if [[ $t == [sd] ]]; then
    r=$t sy=sy sp=sp org=org orm=orm hermitian_paths=() hermitian_routines=()
else
    r=$(tr cz sd <<<"$t") sy=he sp=hp org=ung orm=unm hermitian_paths=(HE HP)
    hermitian_routines=("$t"{lanhe,hetrs,hptrs,lahef})
fi

paths=(GE GB GT PO PP PB PT SY SP "${hermitian_paths[@]}" TR TP TB QR RQ LQ QL)
linear_input "${paths[@]}" | run xlintst ''
passed "${paths[@]}"
served "$t"{getrf,geqrf,potrf,trtri,laswp,lacpy,laset,lange,lansy,lasyf,gbtrf,pptrf} \
    "$t"{gb,gt,pb,pp,pt,sp,sy,tb,tp}trs "$t$org"{qr,lq,ql,rq} "$t$orm"{qr,lq,ql,rq} "${t}gelqf" \
    "${hermitian_routines[@]}"

symmetric_input '0 1 2 5 70' '1 3 4 8 10 13 14 15 16 21' | run xeigtst ''
passed ST
served "$t${sy}trd" "$t${sp}trd" "${t}laed0"
if [[ $t == [sd] ]]; then served "${t}stein"; fi

# The reference routines call the steps that Zul's own would hide.
symmetric_input 40 '8 10 13' | run xeigtst "$t${sy}trd ${r}laed0"
passed ST
served "$t${sy}td2" "${t}latrd" "$r"laed{2,3}

printf '%s\n' 'SVD: Bidiagonal reduction' 2 '30 20' '20 30' 1 6 2 1 2 50.0 T F T 1 'SVD 1' 13 |
    run xeigtst ''
passed BD
served "${t}labrd"

if [[ $t == [cz] ]]; then
    printf '%s\n' "${T}GG: Generalized eigenvalues" 2 '3 16' 1 1 40 2 40 40 1 20.0 T F T 1 \
        "${T}GG 26" | run xeigtst ''
    grep -qE "All tests for ${T}GG .*passed" output || fail "no verdict on ${T}GG"
    served "$t"{gghrd,hgeqz}
fi
