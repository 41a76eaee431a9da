#pragma once

#include <QString>

// Device name of COM number `com` (1 to 99).
//
// With a COM port directory, COM n is the file `<dir>/com<n>` (normally a link
// to the real device) and no other port exists. Without one, Linux maps
// COM 1-32 to /dev/ttyS0-31, COM 33-64 to /dev/ttyUSB0-31 and COM 65-96 to
// /dev/ttyACM0-31 (97-99 have no device); Windows names COM n "COMn".
// Returns an empty string for a COM number without a device.
QString comDeviceName(int com, const QString &comPortDirectory);

// The group whose members may open `deviceName` (for example "dialout"), for
// telling a user whose open was refused; empty where the platform has none.
QString serialAccessGroup(const QString &deviceName);

// False when this user lacks the rights to open `deviceName` for reading and
// writing; true where it may, or where the platform cannot tell.
bool mayOpenDevice(const QString &deviceName);

// The system's own text for a device name with no file behind it (as "No
// such file or directory"), so that a caller can skip the port before any
// open; empty when the file exists, when the failure is another, or where
// the platform's names are no files (Windows' "COMn").
QString missingDeviceText(const QString &deviceName);
