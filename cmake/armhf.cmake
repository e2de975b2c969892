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
# discovery, which runs the binaries at build time. The C library comes from
# the cross sysroot, beside its own loader: with armhf multiarch packages
# installed, the host's loader cache would otherwise hand the binaries the
# multiarch C library, whose version differs from the loader's.
set(CMAKE_CROSSCOMPILING_EMULATOR
  env;ASAN_OPTIONS=detect_leaks=0;qemu-arm;-L;${ARMHF_SYSROOT};-E;LD_LIBRARY_PATH=${ARMHF_SYSROOT}/lib)
