/*
 * Defines the logging category, with debug messages off by default.
 */
#include "service/servicelog.h"

Q_LOGGING_CATEGORY(lcService, "zelkorva.service", QtInfoMsg)
