// The camera modules of a board (camera_devices.h): the devices on its
// three sockets, the strobe timing block and the CSI-2 receivers' register
// part. The board options "camera.socket0" to "camera.socket2" ("imx060" on
// socket 0, "ov5650" on 1 and 2, or "none") place modules; by default
// socket 0 has an IMX060 module, socket 1 an OV5650 module and socket 2
// none.
#pragma once
#include "board/board.h"
#include "camera_devices.h"

namespace sim {

CameraModules& board_cameras(Board& board);

}  // namespace sim
