# Cross build for 32-bit ARM Linux (armhf); binaries run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(ARMHF_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Leak checking does not work under qemu-user; the setting also reaches test
# discovery, which runs the binaries at build time.
# The programs run on the cross toolchain's C library. Once armhf packages
# are installed on the machine (libraries a device model links), the loader
# would also find that architecture's own C library under
# /lib/arm-linux-gnueabihf and mix the two; LD_LIBRARY_PATH=/lib (which the
# emulator resolves inside the sysroot) keeps the toolchain's copies first.
# G_SLICE=always-malloc is for the emulator itself: its GLib slice allocator
# keeps a lock that a thread takes while it exits, and a program that starts
# another (popen, system) makes the emulator fork. A fork while some other
# thread of the program is ending could leave that lock held in the child,
# which then hangs before it runs the command. With the setting, GLib
# allocates with malloc, which the C library keeps consistent across fork.
set(ARMHF_RUN env G_SLICE=always-malloc qemu-arm -L ${ARMHF_SYSROOT} -E LD_LIBRARY_PATH=/lib)
set(CMAKE_CROSSCOMPILING_EMULATOR env;ASAN_OPTIONS=detect_leaks=0;${ARMHF_RUN})
