/*
 * Tests ports and identifies the device on them, using one port object that each function closes
 * before setup and again before returning.
 */
#include "device/portdiscovery.h"

#include "device/identityframe.h"
#include "device/identityreadout.h"
#include "platform/serialport.h"

bool PortTest(SerialPort &port, int comportnummer)
{
    port.close();
    port.setPortNumber(comportnummer);
    const bool opened = port.open();
    port.close();
    return opened;
}

qint32 portmap2maf(SerialPort &port, int comportnummer)
{
    return discoverDevice(port, comportnummer).firmware;
}

DiscoveredDevice discoverDevice(SerialPort &port, int comportnummer)
{
    port.close();
    identityreadout::preparePort(port);
    port.setPortNumber(comportnummer);
    // Starts as "no device", which is what a failed open, a missing frame or a wrong checksum
    // returns.
    DiscoveredDevice device;
    if (port.open()) {
        const identityreadout::Result readout = identityreadout::discoveryReadout(port);
        if (readout.outcome == identityreadout::Outcome::Frame && identityframe::checksumHolds(readout.frame)) {
            device.firmware = identityframe::firmwareVersion(readout.frame);
            // A negative version is still returned, but without a serial number.
            if (device.firmware > 0)
                device.serialNumber = identityframe::serialNumberText(readout.frame);
        }
    }
    port.close();
    return device;
}
