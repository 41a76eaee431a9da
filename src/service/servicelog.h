#pragma once

#include <QLoggingCategory>

// Messages of the service channel (terminal, remote service, report mail).
Q_DECLARE_LOGGING_CATEGORY(lcService)
