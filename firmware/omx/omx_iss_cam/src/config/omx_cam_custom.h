// The handlers of the camera's index rows that need the component's state:
// the port definitions, the sensor selection and camera mode, the sensor
// names, the image-size parameter of port 5 (omx_params_custom), and the
// camera description, the variable frame-rate range and the shared
// configuration buffer (omx_configs_custom).
#pragma once
#include <stdint.h>

#include "omx_cam_rows.h"

namespace camrows {

// ---- parameters ------------------------------------------------------------------------

OMX_ERRORTYPE set_port_definition(const Call& c, uint8_t* value, const uint8_t* s);
OMX_ERRORTYPE get_sensor_name(const Call& c, uint8_t* s, const uint8_t* value);
OMX_ERRORTYPE set_camera_mode(const Call& c, uint8_t* value, const uint8_t* s);
OMX_ERRORTYPE set_image_size(const Call& c, uint8_t* value, const uint8_t* s);

// ---- configurations ----------------------------------------------------------------------

OMX_ERRORTYPE default_sensor_select(const Call& c, uint8_t* value);
OMX_ERRORTYPE set_sensor_select(const Call& c, uint8_t* value, const uint8_t* s);
OMX_ERRORTYPE get_sensor_select(const Call& c, uint8_t* s, const uint8_t* value);
OMX_ERRORTYPE get_camera_description(const Call& c, uint8_t* s, const uint8_t* value);
OMX_ERRORTYPE set_variable_frame_rate(const Call& c, uint8_t* value, const uint8_t* s);
OMX_ERRORTYPE get_variable_frame_rate(const Call& c, uint8_t* s, const uint8_t* value);
OMX_ERRORTYPE set_shared_buffer(const Call& c, uint8_t* value, const uint8_t* s);
OMX_ERRORTYPE get_shared_buffer(const Call& c, uint8_t* s, const uint8_t* value);

// ---- what they share -----------------------------------------------------------------------

// Selected-sensor codes (SYS_CONFIG_SELECTED_SENSOR) from the OpenMAX value
// and back.
uint8_t sensor_code_of(uint32_t value);
uint32_t sensor_value_of(uint8_t code);
// The detected module record of a sensor code's first socket, or null.
const void* module_of_code(const OMX_CAM_PRIVATE* pvt, uint8_t code);

}  // namespace camrows
