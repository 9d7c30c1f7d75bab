# Test mode "fuzz": the clang-14 libFuzzer build of fuzz/, each target fuzzed
# briefly (QUORREL_FUZZ_SECONDS, default 20) from the regression inputs and
# the samples.
# Sourced by scripts/setup.sh (mode_main; $repo, $build_root, $jobs).

mode_main() {
    # The sanitizer and libFuzzer runtimes are only recommended by clang.
    packages+=(clang-14 libclang-rt-14-dev)
    install_packages
    local dir="$build_root/build-fuzz"
    CC=clang-14 CXX=clang++-14 configure_and_build "$dir" -DQUORREL_FUZZ=ON -DQUORREL_SANITIZE=ON \
        -DBUILD_TESTING=OFF -DQUORREL_BUILD_TOOLS=OFF -DQUORREL_BUILD_PLUGIN=OFF -DQUORREL_BUILD_BENCH=OFF
    fuzz_briefly "$dir"
}
