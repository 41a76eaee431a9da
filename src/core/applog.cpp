/*
 * Defines the logging category; debug messages stay off unless logging rules enable them.
 */
#include "core/applog.h"

Q_LOGGING_CATEGORY(lcApp, "zelkorva.app", QtInfoMsg)
