// The base image's set-up of the codec framework.
#pragma once

extern "C" {

// Sets up the codec engine run-time and registers the accelerator and
// tiled-memory resource managers; called once by the application task.
void BaseImage_MvxhdFrameworkInit(void);

} // extern "C"
