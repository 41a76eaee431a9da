#pragma once

#include <QString>

// The identity the connect reads from the device, in the text forms that the
// main window keeps and every later function reads.
struct DeviceIdentity {
    QString serialNumber;      // 8 upper-case hex digits, byte 1008 first
    QString buildStage;        // decimal
    QString hardwareRevision;  // decimal
    QString deviceType;        // decimal
    QString firmwareVersion;   // decimal, "-" when negative
};
