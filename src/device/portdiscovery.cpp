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
    port.close();
    identityreadout::preparePort(port);
    port.setPortNumber(comportnummer);
    qint32 version = 0;
    if (port.open()) {
        const identityreadout::Result readout = identityreadout::discoveryReadout(port);
        if (readout.outcome == identityreadout::Outcome::Frame && identityframe::checksumHolds(readout.frame))
            version = identityframe::firmwareVersion(readout.frame);
    }
    port.close();
    return version;
}
