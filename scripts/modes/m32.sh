# Test mode "m32": the library, the plug-in module, the program and the tests
# built for 32-bit x86 (-m32, Debian's g++-multilib and the i386 development
# packages of the test dependencies), then the whole suite run natively
# (where the machine executes 32-bit programs; elsewhere the library, plug-in
# and program are built and checked).
# There the plug-in's host service block is eight 4-byte entries (32 bytes;
# asserted in plugin/qmv_host.h).
# Sourced by scripts/setup.sh (mode_main; $repo, $build_root, $jobs).

m32_packages=(g++-multilib libgtest-dev:i386 libturbojpeg0-dev:i386 libjpeg62-turbo-dev:i386 libpng-dev:i386)

m32_install_packages() {
    local missing=() p
    for p in "${m32_packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ "${#missing[@]}" -eq 0 ] && return
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        log "adding the i386 architecture"
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

mode_main() {
    local dir="$build_root/build-m32" runs=1 parts=(-DBUILD_TESTING=ON)
    if ! runs_32bit_x86_programs; then
        # Nothing 32-bit can run here: the library, plug-in and program are
        # built and checked, the tests and benchmarks are left out (and the
        # test dependencies are not installed).
        runs=0
        parts=(-DBUILD_TESTING=OFF -DQUORREL_BUILD_BENCH=OFF)
        m32_packages=(g++-multilib libpng-dev:i386)
    fi
    m32_install_packages
    configure_and_build "$dir" -DQUORREL_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/m32.cmake" "${parts[@]}"
    # The ELF class byte (offset 4) is 1 for 32-bit programs.
    local f
    for f in "$dir/tools/quorrel" "$dir/plugin/qmvjpeg.so" "$dir/libquorrel.so"; do
        if [ "$(od -An -tx1 -j4 -N1 "$f" | tr -d ' ')" != "01" ]; then
            echo "m32: $f is not a 32-bit program" >&2
            return 1
        fi
    done
    if [ "$runs" -eq 0 ]; then
        log "m32: this machine does not execute 32-bit x86 programs: the 32-bit library," \
            "plug-in and program are built and checked, the tests are not built or run"
        return 0
    fi
    run_tests "$dir"
}
