#!/usr/bin/env bash
# Whole-process race: `quorrel decode` against djpeg and `quorrel encode`
# against cjpeg, on the same files, writing the same kinds of output to
# /dev/shm (so the disk does not count), one thread on both sides.
#
#   bench/race.sh [--quorrel PATH] [--reps N] [--quality Q] FILE.jpg...
#
# For each JPEG file:
#   decode ppm  quorrel decode F -o OUT.ppm    vs  djpeg -nosmooth -pnm
#   decode bmp  quorrel decode F -o OUT.bmp    vs  djpeg -nosmooth -bmp
#   decode png  quorrel decode F -o OUT.png    vs  quorrel's own PPM decode
#   encode 420  quorrel encode P -o OUT.jpg --quality Q --subsampling 420
#               vs  cjpeg -quality Q -sample 2x2   (P: the file as PPM)
#   encode 444  the same with --subsampling 444 / -sample 1x1
# Both sides use the accurate integer transforms and replicated chroma
# (quorrel's defaults; djpeg -nosmooth). Runs alternate between the two
# sides (which one goes first alternates too) so both see the same machine
# load; each figure is the median of N runs. Printed: median wall time of
# each side in milliseconds, the ratio quorrel/peer (below 1: quorrel is
# faster) and the peak resident memory of each process (GNU time's %M, KB).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quorrel="$repo/build/tools/quorrel"
reps=7
quality=90
files=()
while [ $# -gt 0 ]; do
    case "$1" in
    --quorrel) quorrel="$2"; shift 2 ;;
    --reps) reps="$2"; shift 2 ;;
    --quality) quality="$2"; shift 2 ;;
    -h|--help) sed -n '2,21p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) files+=("$1"); shift ;;
    esac
done
if [ ${#files[@]} -eq 0 ]; then
    echo "usage: bench/race.sh [--quorrel PATH] [--reps N] [--quality Q] FILE.jpg..." >&2
    exit 2
fi
for tool in "$quorrel" djpeg cjpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "race.sh: $tool not found" >&2; exit 2; }
done

work=/dev/shm/quorrel-race.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# run_one OUTVAR CMD...: wall milliseconds and peak KB of one run.
run_one() {
    local -n result=$1
    shift
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/mem" "$@" >/dev/null 2>"$work/err" || {
        echo "race.sh: failed: $*" >&2
        cat "$work/err" >&2
        return 1
    }
    t1=$(date +%s%N)
    result="$(( (t1 - t0) / 1000 )) $(tail -n 1 "$work/mem")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# race LABEL "OURS CMD" "THEIRS CMD": prints one line.
race() {
    local label=$1 ours=$2 theirs=$3 a b
    : >"$work/ours"
    : >"$work/theirs"
    for ((r = 0; r < reps; ++r)); do
        if ((r % 2 == 0)); then
            run_one a $ours; run_one b $theirs
        else
            run_one b $theirs; run_one a $ours
        fi
        echo "$a" >>"$work/ours"
        echo "$b" >>"$work/theirs"
    done
    local ot tt om tm
    ot=$(cut -d' ' -f1 "$work/ours" | median)
    tt=$(cut -d' ' -f1 "$work/theirs" | median)
    om=$(cut -d' ' -f2 "$work/ours" | sort -n | tail -n 1)
    tm=$(cut -d' ' -f2 "$work/theirs" | sort -n | tail -n 1)
    awk -v l="$label" -v ot="$ot" -v tt="$tt" -v om="$om" -v tm="$tm" 'BEGIN {
        printf "%-46s %9.1f %9.1f %6.2f %9d %9d\n", l, ot / 1000, tt / 1000, ot / tt, om, tm }'
}

printf "quorrel: %s; djpeg/cjpeg: %s; %d runs each, medians; outputs in /dev/shm\n" "$quorrel" \
    "$(command -v djpeg)" "$reps"
printf "%-46s %9s %9s %6s %9s %9s\n" "file / operation" "ours ms" "peer ms" "ratio" "ours KB" "peer KB"
for f in "${files[@]}"; do
    name=$(basename "$f")
    echo "$name"
    race "  decode ppm" "$quorrel decode $f -o $work/q.ppm" "djpeg -nosmooth -pnm -outfile $work/d.ppm $f"
    race "  decode bmp" "$quorrel decode $f -o $work/q.bmp" "djpeg -nosmooth -bmp -outfile $work/d.bmp $f"
    race "  decode png (peer: quorrel to ppm)" "$quorrel decode $f -o $work/q.png" \
        "$quorrel decode $f -o $work/q2.ppm"
    djpeg -nosmooth -pnm -outfile "$work/in.ppm" "$f"
    if head -c 2 "$work/in.ppm" | grep -q P6; then
        race "  encode q$quality 420" "$quorrel encode $work/in.ppm -o $work/q.jpg --quality $quality --subsampling 420" \
            "cjpeg -quality $quality -sample 2x2 -outfile $work/d.jpg $work/in.ppm"
        race "  encode q$quality 444" "$quorrel encode $work/in.ppm -o $work/q.jpg --quality $quality --subsampling 444" \
            "cjpeg -quality $quality -sample 1x1 -outfile $work/d.jpg $work/in.ppm"
    fi
done
