#!/usr/bin/env bash
# Runs the Netlib testers of one value type against Zul, on one thread and on several.
# They exit with 0 whatever they find, and the system's BLAS answers a name that the shim lacks, so
# each routine needs both a verdict and a line from the shim.
set -euo pipefail
testers=$1 preload=$2 t=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

if [[ $t == [sd] ]]; then
    alphas='0.0 1.0 0.7' betas='0.0 1.0 1.3'
    mixed_dot=$([[ $t == s ]] && echo sdsdot || echo dsdot)
    level1=("$t"{dot,axpy,rot,rotm,copy,swap,nrm2,asum,scal} "i${t}amax" "$mixed_dot")
    level2=("$t"{gemv,symv,trmv,trsv,ger,syr,syr2})
    level3=("$t"{gemm,symm,trmm,trsm,syrk,syr2k})
else
    alphas='(0.0,0.0) (1.0,0.0) (0.7,-0.9)' betas='(0.0,0.0) (1.0,0.0) (1.3,-1.1)'
    r=$(tr cz sd <<<"$t")
    level1=("$t"{dotc,dotu,axpy,copy,swap,scal} "$r$t"{nrm2,asum} "$t${r}scal" "i${t}amax")
    level2=("$t"{gemv,trmv,trsv,gerc,geru,her})
    level3=("$t"{gemm,hemm,symm,trmm,trsm,herk,syrk,her2k,syr2k})
fi

# A tester's input: no snapshot and no error exits. Routines that it does not list are off.
input() {
    local level=$1; shift
    printf '%s\n' "'summary'" 6 "'snapshot'" -1 F F F 16.0 6 '0 1 3 9 30 65'
    if ((level == 2)); then printf '%s\n' 1 0 4 '1 2 -1 -2'; fi
    printf '%s\n' 3 "$alphas" 3 "$betas"
    printf '%-6s T\n' "${@^^}"
}

check() {
    local level=$1 threads=$2; shift 2
    : >summary
    input "$level" "$@" >input
    SHIM_THREADS=$threads LD_LIBRARY_PATH=$testers LD_PRELOAD=$preload \
        "$testers/xblat$level$t" <input >output 2>served || { cat output served; exit 1; }
    local verdicts
    verdicts=$(cat summary output | tr -s ' \n' ' ')
    for routine; do
        grep -qE " ${routine^^} (-+ PASS|PASSED THE COMPUTATIONAL)" <<<"$verdicts" ||
            { cat summary output; echo "$routine failed on $threads threads"; exit 1; }
        grep -qx "served $routine" served || { echo "the shim did not serve $routine"; exit 1; }
    done
    echo "level $level, $threads threads: $*"
}

for threads in 1 3; do
    check 1 $threads "${level1[@]}"
    check 2 $threads "${level2[@]}"
    check 3 $threads "${level3[@]}"
done
