# Cross build of the Linux agent for 64-bit ARM boards with Debian's cross toolchain
# (crossbuild-essential-arm64) and the arm64 -dev packages of the same release (multiarch).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch: headers under /usr/include, libraries under /usr/lib/aarch64-linux-gnu; programs
# are the build machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under user-mode emulation with the arm64 loader and libraries of the
# multiarch tree (-L /). Not the cross toolchain's own copy under /usr/aarch64-linux-gnu: its
# loader is another glibc build than libc6:arm64, and the two together hang at the first
# pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64-static;-L;/")
