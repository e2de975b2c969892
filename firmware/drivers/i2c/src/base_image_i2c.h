// The global I2C mutex that the platform start-up creates.
#pragma once
extern void** pI2C_mutex;
