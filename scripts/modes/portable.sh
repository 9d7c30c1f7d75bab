# Test mode "portable": the release build's tests again with the portable
# kernels forced (QUORREL_USECPU=0).
# Sourced by scripts/setup.sh (mode_main; $repo, $build_root, $jobs).

mode_main() {
    configure_and_build "$build_root/build-test" -DQUORREL_WERROR=ON -DBUILD_TESTING=ON
    QUORREL_USECPU=0 run_tests "$build_root/build-test"
}
