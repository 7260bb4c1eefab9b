#!/usr/bin/env bash
# Cross-builds the compiled third-party libraries of the Windows executable (curl with
# Schannel, pcre2, glfw, Dear ImGui) from Debian's source packages into a prefix outside the
# work tree, statically, with the MinGW-w64 posix-thread compilers.
#
#   tools/build-mingw-deps.sh            build when needed; the last line printed is the prefix
#
# The sources are the exact versions below, from Debian 12 ("bookworm") whatever the build
# machine's own release: a newer release would bring, say, a Dear ImGui whose backends behave
# differently. The apt sources are the machine's own mirrors with the suites set to bookworm's
# (or SMS_DEBIAN_MIRROR, a Debian mirror's address, when the machine has none); each unpacked
# source is checked against its pin, and a version that cannot be had stops the build.
#
# The prefix is "$SMS_CACHE_DIR/mingw-deps" (default cache: ~/.cache/sms-olvan), a link to a
# folder keyed by the source versions, this recipe and the compiler; a matching key skips
# the build. Needs: apt-get (source), dpkg-dev, cmake, ninja, the mingw-w64 posix compilers.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${SMS_CACHE_DIR:-$HOME/.cache/sms-olvan}
jobs=${SMS_JOBS:-$(nproc)}
suite=bookworm
# Source package = the version this recipe was written and checked for.
pins=(curl=7.88.1-10+deb12u15 pcre2=10.42-1 glfw3=3.3.8-1 imgui=1.86+ds-1)
# Keyed builds of other recipes are left for the work trees that still use them this long.
keep_days=14

log() { printf '[mingw-deps] %s\n' "$*" >&2; }
die() {
    log "error: $*"
    exit 1
}

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix cmake ninja apt-get \
    dpkg-source; do
    command -v "$tool" >/dev/null || die "$tool not found (run tools/test-all.sh once, or install it)"
done

mkdir -p "$cache"
# One build at a time per cache; a second caller waits and then finds the stamp.
exec 9>"$cache/mingw-deps.lock"
flock 9

# A private apt state holding only the source indexes: the system's lists stay untouched.
apt_dir="$cache/mingw-deps-apt"
apt_private=(-q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
if [[ $(id -u) == 0 ]]; then
    apt_private+=(-o APT::Sandbox::User=root)
fi
work= stage=
trap 'rm -rf "$work" "$stage" "$apt_dir"' EXIT
sources_ready=
# Every deb-src line the private apt state gets: the machine's mirrors (deb822 .sources files
# and the one-line sources.list) with each suite renamed to bookworm's of the same kind
# (trixie -> bookworm, trixie-updates -> bookworm-updates, trixie-security -> bookworm-security).
bookworm_sources() {
    if [[ -n ${SMS_DEBIAN_MIRROR:-} ]]; then
        printf 'deb-src %s %s main\n' "$SMS_DEBIAN_MIRROR" "$suite" "$SMS_DEBIAN_MIRROR" \
            "$suite-updates"
        return
    fi
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk -v want="$suite" '
            function flush(   n, m, i, k, parts, hosts, rest) {
                if (uris != "" && types ~ /(^| )deb( |$)/) {
                    n = split(suites, parts, " ")
                    m = split(uris, hosts, " ")
                    for (k = 1; k <= m; k++)
                        for (i = 1; i <= n; i++) {
                            rest = parts[i]; sub(/^[^-]*/, "", rest)
                            print "deb-src " (signed != "" ? "[signed-by=" signed "] " : "") \
                                  hosts[k] " " want rest " " comps
                        }
                }
                types = uris = suites = comps = signed = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            tolower($1) == "types:" { $1 = ""; types = substr($0, 2) }
            tolower($1) == "uris:" { $1 = ""; uris = substr($0, 2) }
            tolower($1) == "suites:" { $1 = ""; suites = substr($0, 2) }
            tolower($1) == "components:" { $1 = ""; comps = substr($0, 2) }
            tolower($1) == "signed-by:" { signed = $2 }
            END { flush() }' "$f"
    done
    if [[ -f /etc/apt/sources.list ]]; then
        # "deb [options] URI SUITE COMPONENTS..."
        awk -v want="$suite" '$1 == "deb" {
            i = 2; opts = ""
            if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts $i " "; i++ } opts = opts $i " "; i++ }
            rest = $(i + 1); sub(/^[^-]*/, "", rest)
            line = "deb-src " opts $i " " want rest
            for (j = i + 2; j <= NF; j++) line = line " " $j
            print line
        }' /etc/apt/sources.list
    fi
}
update_sources() {
    [[ -n $sources_ready ]] && return
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.d"
    bookworm_sources | sort -u >"$apt_dir/sources.d/bookworm-src.list"
    [[ -s $apt_dir/sources.d/bookworm-src.list ]] ||
        die "no Debian mirror configured in /etc/apt: set SMS_DEBIAN_MIRROR to a Debian mirror's address"
    apt-get "${apt_private[@]}" update >"$apt_dir/update.log" 2>&1 ||
        die "apt-get update ($suite sources) failed: $(tail -5 "$apt_dir/update.log")"
    sources_ready=1
}

key_text="recipe $(cat "${BASH_SOURCE[0]}" "$here"/mingw/* | sha256sum | cut -c1-16)"
key_text+=" compiler $(x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null || x86_64-w64-mingw32-g++-posix -dumpversion)"
declare -A version
for pin in "${pins[@]}"; do
    version[${pin%%=*}]=${pin#*=}
    key_text+=" $pin"
done
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-12)
target="$cache/mingw-deps-$key"
link="$cache/mingw-deps"


if [[ -f $target/.stamp ]] && [[ $(cat "$target/.stamp") == "$key_text" ]]; then
    log "up to date ($key_text)"
    touch "$target/.used"
    ln -sfn "mingw-deps-$key" "$link"
    echo "$link"
    exit 0
fi

log "building: $key_text"
work="$cache/mingw-deps-work-$key"
stage="$target.partial"
rm -rf "$work" "$stage"
mkdir -p "$work/src"
update_sources

declare -A srcdir
for pin in "${pins[@]}"; do
    name=${pin%%=*}
    (cd "$work/src" && apt-get "${apt_private[@]}" source --only-source "$name=${version[$name]}") \
        >"$work/source-$name.log" 2>&1 ||
        die "$name ${version[$name]} cannot be had from the $suite suites of the configured mirrors" \
            "($(tail -3 "$work/source-$name.log" | tr '\n' ' ')). This recipe builds only the" \
            "versions it was checked with; moving to another one means editing the pins above" \
            "and checking the window and the tests again."
    upstream=${version[$name]#*:}
    upstream=${upstream%-*}
    srcdir[$name]="$work/src/$name-$upstream"
    [[ -d ${srcdir[$name]} ]] || die "unpacked source of $name not found in $work/src"
    # What was unpacked is what was pinned (apt has checked the files against the signed index).
    dsc=$(ls "$work/src/${name}_"*.dsc 2>/dev/null | head -n 1)
    got=$(sed -n 's/^Version: *//p' "$dsc" 2>/dev/null | head -n 1)
    [[ $got == "${version[$name]}" ]] ||
        die "$name: downloaded version ${got:-unknown}, pinned ${version[$name]}"
done

cmake_build() { # name source-dir cmake-args...
    local name=$1 src=$2
    shift 2
    log "$name: configure"
    cmake -S "$src" -B "$work/build-$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/mingw/toolchain-deps.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0069=NEW "$@" \
        >"$work/$name-configure.log" 2>&1 ||
        die "$name: configure failed: $(tail -20 "$work/$name-configure.log")"
    log "$name: build"
    cmake --build "$work/build-$name" -j "$jobs" >"$work/$name-build.log" 2>&1 ||
        die "$name: build failed: $(tail -30 "$work/$name-build.log")"
    cmake --install "$work/build-$name" >"$work/$name-install.log" 2>&1 ||
        die "$name: install failed: $(tail -20 "$work/$name-install.log")"
}

# Without CA_BUNDLE/CA_PATH=none the build host's certificate path would be baked in;
# Schannel uses the Windows certificate store.
cmake_build curl "${srcdir[curl]}" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DHTTP_ONLY=ON -DCURL_ZLIB=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_LIBIDN2=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
cmake_build pcre2 "${srcdir[pcre2]}" \
    -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF \
    -DPCRE2_BUILD_TESTS=OFF -DBUILD_STATIC_LIBS=ON
cmake_build glfw3 "${srcdir[glfw3]}" \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF -DGLFW_INSTALL=ON
cp "$here/mingw/imgui-CMakeLists.txt" "${srcdir[imgui]}/CMakeLists.txt"
cmake_build imgui "${srcdir[imgui]}" -DCMAKE_PREFIX_PATH="$stage"

printf '%s' "$key_text" >"$stage/.stamp"
rm -rf "$target"
mv "$stage" "$target"
ln -sfn "mingw-deps-$key" "$link"
touch "$target/.used"
# Other keyed builds may still serve other work trees sharing this cache (an older recipe):
# only those unused for keep_days go.
for old in "$cache"/mingw-deps-*; do
    [[ $old == "$target" || $old == "$work" || ! -d $old || ! -f $old/.stamp ]] && continue
    used=$old/.used
    [[ -f $used ]] || used=$old/.stamp
    if [[ -n $(find "$used" -maxdepth 0 -mtime +"$keep_days" 2>/dev/null) ]]; then
        rm -rf "$old"
    fi
done
log "done: $key_text"
echo "$link"
