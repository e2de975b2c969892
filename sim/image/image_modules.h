// The one call of an image's reset road into the board's test modules:
// made in processor context just before the kernel starts, it loads and
// starts the modules that the board option "<processor>.modules" names
// (see fw_module.h); without the option it does nothing.
#pragma once

void corvan_image_start_modules(void);
