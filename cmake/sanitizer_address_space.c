// Linked into every program of the sanitizer build.
//
// qemu-user gives a 32-bit ARM program the whole 4 GB address space, as a
// 64-bit kernel does, but the AddressSanitizer runtime sees an armv7l
// machine, assumes the 3 GB / 1 GB split and keeps shadow memory for the
// addresses below 0xC0000000 only. qemu hands out new mappings downwards
// from its last one and, once it reaches the bottom, goes on from the top
// of the 4 GB. A long test process (thread stacks, the allocator's
// quarantine) gets there: a thread whose stack lies above 3 GB has its
// shadow looked up in unrelated memory, and its first instrumented store
// ends the process with an "unknown-crash" and a failed runtime check.
//
// Holding that range before anything else is mapped keeps every later
// mapping inside the space the runtime covers. Where the range is not
// available (a real 3 GB kernel, or something already there) each piece
// that cannot be had is simply left alone. The calls go to the kernel
// directly: the runtime's own mmap and munmap clear the shadow of what they
// map, and these addresses have none.
//
// The hold starts one page below 0xC0000000. Without that page, the first
// mapping qemu hands out after its wrap ends exactly at 0xC0000000; when the
// runtime unmaps such a large allocation it looks up the shadow of the
// mapping's end address, which lies outside the covered range, and fails its
// own check "AddrIsInMem(p)". With the page held, no mapping ends there.
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if UINTPTR_MAX == 0xFFFFFFFFu
__attribute__((constructor(101), visibility("default"))) void corvan_hold_unshadowed_range(void) {
    const uintptr_t first = 0xC0000000u - 0x1000u, end = 0xFFFF0000u;   // below the vector page
    const size_t piece = 16u << 20;
    size_t n;
    for (uintptr_t at = first; at < end; at += n) {
        n = end - at < piece ? end - at : piece;
        void* want = (void*)at;
        void* got = (void*)syscall(SYS_mmap2, want, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (got != MAP_FAILED && got != want) syscall(SYS_munmap, got, n);
    }
}
#else
void corvan_hold_unshadowed_range(void) {}
#endif
