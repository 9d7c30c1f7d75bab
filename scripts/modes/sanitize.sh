# Test mode "sanitize": the AddressSanitizer + UndefinedBehaviorSanitizer
# build, every test, then the regression inputs and the samples replayed
# through every fuzz target's replay program.
# Sourced by scripts/setup.sh (mode_main; $repo, $build_root, $jobs).

mode_main() {
    local dir="$build_root/build-sanitize"
    configure_and_build "$dir" -DQUORREL_WERROR=ON -DBUILD_TESTING=ON -DQUORREL_SANITIZE=ON \
        -DQUORREL_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$dir"
    log "replaying the regression inputs and samples through the fuzz targets"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 replay_seeds "$dir"
}
