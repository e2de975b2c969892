// What the board's image entry tells the code of an image about the board
// that booted it. Only an image's board glue uses it; firmware modules stay
// free of the board.
#pragma once
#include "board/services.h"

// The service table that the board handed to corvan_image_start, or nullptr
// before the image was started.
sim::Services* corvan_board_services();

// An image may define this: it runs inside corvan_image_start, on the
// board's thread, before the image's processor boots (what the host does to
// a processor's software before releasing it, for instance). Images that do
// not define it skip the step.
__attribute__((weak, visibility("hidden"))) void corvan_image_preboot(sim::Services* svc, int proc);
