#pragma once

#include <QLoggingCategory>

// Messages of the platform layer (serial ports, web, secret store).
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
