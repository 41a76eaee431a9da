#pragma once

#include <QString>

#include <optional>

struct PortScanResult;

// A device named by its serial number rather than by its COM number, which
// moves when an adapter goes into another socket.

// The serial number text from what a user typed: eight hex digits in any
// case, upper-cased as the connect shows them; nothing when it is not that.
std::optional<QString> serialNumberText(const QString &typed);

struct DeviceSearch {
    std::optional<int> com;  // the one port whose device has the serial number
    QString failure;         // otherwise: one sentence naming it and the ports seen
};

// Among the ports of `scan`, the one whose device has `serial` (a text from
// `serialNumberText`). None, or more than one, is a failure.
DeviceSearch deviceWithSerial(const PortScanResult &scan, const QString &serial);
