#pragma once

#include <QString>
#include <QtGlobal>

class SerialPort;

// True when COM `comportnummer` can be opened. The port is closed again in
// every case, and a failed open never reaches the caller as an error; the
// reason stays readable in `port.openError()`.
bool PortTest(SerialPort &port, int comportnummer);

// Reads the identity frame on COM `comportnummer` with the discovery's poll
// count and returns its firmware version number when the checksum holds,
// otherwise 0. The port is closed when it returns.
qint32 portmap2maf(SerialPort &port, int comportnummer);

// What the discovery's read of a port's identity frame gives.
struct DiscoveredDevice {
    qint32 firmware = 0;   // 0: no device, or its frame did not hold
    QString serialNumber;  // as the connect shows it; empty with firmware 0
};

// portmap2maf, keeping the serial number text of the frame it read.
DiscoveredDevice discoverDevice(SerialPort &port, int comportnummer);
