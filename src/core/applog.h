#pragma once

#include <QLoggingCategory>

// Messages of the application layer (start-up, program update, command line).
Q_DECLARE_LOGGING_CATEGORY(lcApp)
