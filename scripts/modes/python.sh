# Test mode "python": builds the library, the program and the Python module
# (QUORREL_BUILD_PYTHON=ON) with Debian's interpreter, runs the module's
# pytest suite (python/tests; the program of the same build is its oracle),
# then installs into a temporary prefix and imports the module from there.
# The packages it needs are installed by this mode only.
# Sourced by scripts/setup.sh (mode_main; $repo, $build_root, $jobs).

python_interpreter=/usr/bin/python3

mode_main() {
    packages+=(python3-dev python3-numpy python3-pybind11 python3-pytest)
    install_packages
    local dir="$build_root/build-python"
    configure_and_build "$dir" -DQUORREL_WERROR=ON -DBUILD_TESTING=OFF -DQUORREL_BUILD_PYTHON=ON \
        -DQUORREL_BUILD_PLUGIN=OFF -DQUORREL_BUILD_BENCH=OFF -DPython_EXECUTABLE="$python_interpreter" \
        -DCMAKE_INSTALL_LIBDIR=lib
    log "testing the Python module"
    PYTHONPATH="$dir/python" QUORREL_CLI="$dir/tools/quorrel" PYTHONDONTWRITEBYTECODE=1 \
        "$python_interpreter" -m pytest -q -p no:cacheprovider "$repo/python/tests"

    local prefix site
    prefix="$(mktemp -d "${TMPDIR:-/tmp}/quorrel-python.XXXXXX")"
    cmake --install "$dir" --prefix "$prefix" --component python >/dev/null
    site="$(awk -F= '/^QUORREL_PYTHON_INSTALL_DIR:/ { print $2 }' "$dir/CMakeCache.txt")"
    log "importing the installed module from $prefix/$site"
    (cd "$prefix" && PYTHONPATH="$prefix/$site" "$python_interpreter" -c '
import sys, quorrel
assert quorrel.__file__.startswith(sys.argv[1]), quorrel.__file__
image = quorrel.decode(sys.argv[2])
assert quorrel.decode(quorrel.encode(image, quality=95)).shape == image.shape
print("quorrel", quorrel.library_version, "from", quorrel.__file__, image.shape)
' "$prefix" "$repo/samples/hat.jpg")
    rm -rf "$prefix"
}
