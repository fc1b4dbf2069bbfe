# Debian packages for building, running and testing, and the one way they get installed.
# Sourced by scripts/test and scripts/run.

# (cpack -G DEB needs file.)
build_packages=(cmake make g++ pkg-config freeglut3-dev libglu1-mesa-dev libgl1-mesa-dev libgl1-mesa-dri libx11-dev
    libassimp-dev libminizip-dev libexpat1-dev libstb-dev libfftw3-dev libpng-dev libopenexr-dev file)
# The Python module (pybind11 for Debian's python3, numpy arrays), which the Blender add-on carries.
build_packages+=(pybind11-dev python3-dev python3-numpy)
# What the unit tests run beside the build (all that scripts/test --quick installs with build_packages):
# GoogleTest, the readers of the tool's files (netpbm, ImageMagick, assimp, OpenImageIO, OpenEXR's tools,
# jq), mandoc for the manual pages, Xvfb for the program started during the tool's writes, and qemu-user
# for the set made as other processors, strace for what the converter opens. A tool a unit test calls
# belongs here as well as below.
unit_packages=(libgtest-dev netpbm imagemagick assimp-utils openimageio-tools openexr jq mandoc xvfb qemu-user strace)
display_packages=(xvfb xdotool x11-apps imagemagick)
test_packages=(libgtest-dev clang libclang-rt-14-dev netpbm assimp-utils libassimp-dev)
# The default set made again as other processors.
test_packages+=(qemu-user)
# What the converter opens, traced.
test_packages+=(strace)
# Clients that read the caustic files back as users' tools do: OpenImageIO, OpenEXR's exrheader, jq.
test_packages+=(openimageio-tools openexr jq)
# Godot 3, headless under Xvfb, reads the data maps and DDS textures as an engine does.
test_packages+=(godot3)
# Debian's Blender: the add-on installed, run and rendered, and the normal maps shaded by Cycles.
test_packages+=(blender)
# libsquish is the block compression ours is held to.
test_packages+=(libsquish-dev)
# The Debian packages: cpack's DEB generator computes dependencies with dpkg-shlibdeps, then Debian's checkers.
test_packages+=(dpkg-dev lintian desktop-file-utils mandoc man-db)
# debian/ built as Debian builds it.
test_packages+=(debhelper dh-python)
# hardening-check is in devscripts; appstreamcli validates the metainfo.
test_packages+=(devscripts appstream)

# The caustics page: Debian's emscripten (its system libraries come built) and dpkg-dev for the sources it
# builds the page's libraries from; node runs the emscripten tools, the server and the browser tests; Debian's
# Chromium and Firefox ESR run the page in the tests, Firefox on Xvfb (headless, it has no WebGL). npm is only
# needed where node came without it.
web_packages=(emscripten dpkg-dev nodejs chromium firefox-esr xvfb)
command -v npm >/dev/null 2>&1 || web_packages+=(npm)

# ensure_packages NAME...: installs those that are missing, as root; otherwise says what to run and fails.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -qq >/dev/null && apt_get install -y -qq "${missing[@]}" >/dev/null
}

# How long apt may wait for another apt or dpkg (an update running in the background) to let go of the
# package lock, in seconds.
package_lock_seconds=600
package_lock_retry=5

# apt_get ARGS...: apt-get ARGS, waiting for the package lock (with a message) rather than failing at once.
apt_get() {
    local err status deadline=$((SECONDS + package_lock_seconds)) said=""
    err=$(mktemp) || return 1
    while :; do
        apt-get -o DPkg::Lock::Timeout=5 "$@" 2>"$err"
        status=$?
        [ "$status" -ne 0 ] && grep -qE 'Could not get lock|Unable to acquire|Unable to lock' "$err" || break
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "The package lock was still held after $package_lock_seconds s" >&2
            break
        fi
        [ -n "$said" ] || echo "Another apt or dpkg holds the package lock; waiting for it (up to $package_lock_seconds s)" >&2
        said=yes
        sleep "$package_lock_retry"
    done
    [ "$status" -eq 0 ] || cat "$err" >&2
    rm -f "$err"
    return "$status"
}

jobs_count() { nproc 2>/dev/null || echo 2; }
# scripts/debian-build: a clean chroot, a package build in it, Debian's checker and autopkgtest.
debian_build_packages=(mmdebstrap pbuilder autopkgtest lintian debhelper devscripts git xz-utils uidmap)
