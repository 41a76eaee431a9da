#pragma once

#include <QString>

#include <optional>

// The sentence on the identity lines: the manufacturing date coded in the
// serial number text (day, month, year as hex pairs) and the build stage.
// Nothing when `buildStage` is not a number from 0 to 255, as before the
// first connect.
std::optional<QString> identityTooltip(const QString &serialNumber, const QString &buildStage);
