#pragma once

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
