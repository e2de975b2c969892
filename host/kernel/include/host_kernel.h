// The host kernel's boot: the platform stand-in of the host image. It
// reads the board options
//   host.registry  the registry text file loaded at boot
//   host.root      the host folder that the platform's "\" maps to
//   host.modules   the folder in which LoadLibrary finds modules
//   host.register  modules (separated by ';') whose DllRegisterServer runs at boot
//   host.programs  programs (separated by ';'), each "module [command line]",
//                  started at boot each in a process of its own
// and echoes all debug output of the board's host code on the MPU console.
#pragma once
#include "board/services.h"

namespace wince {
class Kernel;
}

// Called once per board by the host image's start-up, on a context of the
// board. Returns the board's kernel.
wince::Kernel* HostKernel_boot(sim::Services* svc);
