# Test mode "release" (the default): the optimised build (RelWithDebInfo) with
# warnings as errors, every test.
# Sourced by scripts/setup.sh (mode_main; $repo, $build_root, $jobs).

mode_main() {
    configure_and_build "$build_root/build-test" -DQUORREL_WERROR=ON -DBUILD_TESTING=ON
    run_tests "$build_root/build-test"
}
