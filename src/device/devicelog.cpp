/*
 * Defines the logging category; debug messages stay off by default.
 */
#include "device/devicelog.h"

Q_LOGGING_CATEGORY(lcDevice, "zelkorva.device", QtInfoMsg)
