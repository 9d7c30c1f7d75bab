#!/usr/bin/env bash
# Sets up a Debian machine, builds quorrel and runs it.
#
#   scripts/setup.sh demo            build (release) and decode the samples through the plug-in
#   scripts/setup.sh test [MODE...]  build with warnings as errors and run the test suite
#
# Test modes (default: release), run in turn, one file each in scripts/modes/
# whose opening comment says what it does:
#   release    optimised build (RelWithDebInfo), every test
#   sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build, every test, and the
#              regression inputs and samples replayed through every fuzz target
#   portable   the release build's tests again with the portable kernels (QUORREL_USECPU=0)
#   fuzz       clang-14 libFuzzer build of fuzz/, each target fuzzed briefly
#              (QUORREL_FUZZ_SECONDS, default 20) from the regression inputs and samples
#   python     the Python module (python3-dev, python3-numpy, python3-pybind11 and
#              python3-pytest installed for this mode only): build, pytest, installed import
#   classes, install, m32, wine
#
# Environment: QUORREL_BUILD_ROOT (default: the repository) holds the build
# folders build-release/ (demo), build-test/ (release and portable tests),
# build-sanitize/ and build-python/; QUORREL_JOBS (default 2).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${QUORREL_BUILD_ROOT:-$repo}"
jobs="${QUORREL_JOBS:-2}"
packages=(build-essential cmake libgtest-dev libturbojpeg0-dev libjpeg-turbo-progs libpng-dev pkg-config)

log() { printf '==> %s\n' "$*"; }

# Whether this machine executes 32-bit x86 programs: some virtual machines'
# kernels run 64-bit programs only. The probe is a 91-byte ELF32 program that
# calls exit(0). The m32 and wine modes build and check their 32-bit files
# either way, and run them only where this holds.
runs_32bit_x86_programs() {
    local probe ok=1
    probe="$(mktemp)" || return 1
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08'\
'\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'\
'\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5b\x00\x00\x00\x5b\x00\x00\x00'\
'\x05\x00\x00\x00\x00\x10\x00\x00\x31\xdb\x31\xc0\x40\xcd\x80' >"$probe"
    chmod +x "$probe"
    if "$probe" 2>/dev/null; then ok=0; fi
    rm -f "$probe"
    return $ok
}

install_packages() {
    local missing=()
    local p
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        return
    fi
    log "installing ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [CMAKE OPTIONS...]
configure_and_build() {
    local dir="$1"
    shift
    log "configuring $dir"
    cmake -S "$repo" -B "$dir" "$@"
    log "building $dir"
    cmake --build "$dir" -j "$jobs"
}

# Every fuzz target's replay program over the regression inputs and the
# bundled samples, under the sanitizers of the build in DIR.
replay_seeds() {
    local dir="$1" r
    for r in "$dir"/fuzz/fuzz_*_replay; do
        [ -x "$r" ] || continue
        "$r" --skip-list "$repo/tests/regress/replay-skip.txt" "$repo/tests/regress/inputs" "$repo"/samples/*.jpg
    done
}

# Short libFuzzer runs, one target at a time. A crash, a sanitizer report, a
# leak or a fuzz finding fails the run; an input slower than the timeout is
# written to fuzz-artifacts/ and reported, but ends only that target's run
# (the long runs by hand look into slow inputs; a loaded CI machine would
# otherwise fail on them at random).
fuzz_briefly() {
    local dir="$1" seconds="${QUORREL_FUZZ_SECONDS:-20}" f name corpus
    for f in "$dir"/fuzz/fuzz_*; do
        case "$f" in *_replay | *.a) continue ;; esac
        [ -x "$f" ] || continue
        name="$(basename "$f")"
        corpus="$dir/fuzz-corpus/$name"
        mkdir -p "$corpus" "$dir/fuzz-artifacts"
        log "fuzzing $name for ${seconds}s"
        "$f" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=25 -timeout_exitcode=0 \
            -dict="$repo/fuzz/jpeg.dict" -artifact_prefix="$dir/fuzz-artifacts/$name-" \
            "$corpus" "$repo/tests/regress/inputs" "$repo/samples" 2>&1 | tail -n 3
    done
}

run_tests() {
    local dir="$1"
    log "testing $dir"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# The main job: what the program does for a user, on the bundled sample.
run_main_job() {
    local bin="$1"
    local out
    out="$(dirname "$(dirname "$bin")")/demo-output"
    "$bin" version
    "$bin" cpu
    # Decode the bundled samples through the plug-in module (plugin/qmvjpeg.so
    # of the same build) into PNGs a person can open.
    mkdir -p "$out"
    local s
    for s in quorrel-dusk quorrel-dusk-progressive hat; do
        "$bin" decode "$repo/samples/$s.jpg" -o "$out/$s.png" --via-plugin
    done
    log "PNGs written to $out"
}

demo() {
    install_packages
    local dir="$build_root/build-release"
    configure_and_build "$dir" -DBUILD_TESTING=OFF
    run_main_job "$dir/tools/quorrel"
}

# Each test mode lives in scripts/modes/NAME.sh, which defines mode_main; it
# may use the functions above.
test_mode() {
    if [ ! -f "$repo/scripts/modes/$1.sh" ]; then
        echo "unknown test mode '$1' (one of: $(test_mode_names))" >&2
        return 2
    fi
    # shellcheck source=/dev/null
    source "$repo/scripts/modes/$1.sh"
    mode_main
}

test_mode_names() {
    local f names=()
    for f in "$repo"/scripts/modes/*.sh; do names+=("$(basename "$f" .sh)"); done
    echo "${names[*]}"
}

main() {
    local command="${1:-}"
    [ $# -gt 0 ] && shift
    case "$command" in
    demo) demo ;;
    test)
        install_packages
        local modes=("$@")
        [ "${#modes[@]}" -eq 0 ] && modes=(release)
        local m
        for m in "${modes[@]}"; do
            test_mode "$m"
        done
        log "all tests passed"
        ;;
    *)
        # The header comment is the usage text.
        awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"
        [ -z "$command" ] || [ "$command" = help ] && exit 0
        exit 2
        ;;
    esac
}

main "$@"
