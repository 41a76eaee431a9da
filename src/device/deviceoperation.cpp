/*
 * Sets up a block transfer's port and opens it, handing a failure back as text.
 */
#include "device/deviceoperation.h"

#include "platform/serialport.h"

void prepareTransferPort(SerialPort &port, int com)
{
    // Closed first, so the settings below apply to the next open.
    port.close();
    port.setPortNumber(com);
    port.setRts(true);
    port.setReceiveThreshold(1);
    port.setSendThreshold(1);
    port.setInputMode(SerialInputMode::Text);
    port.setReceiveBufferSize(1);
}

std::optional<QString> openTransferPort(SerialPort &port, std::optional<int> com)
{
    if (!com)
        return QStringLiteral("Kein COM-Port gewählt.");
    prepareTransferPort(port, *com);
    if (port.open())
        return std::nullopt;
    // Number goes in first.
    return QStringLiteral("COM-Port %1 lässt sich nicht öffnen: %2 (%3)")
        .arg(port.portNumber())
        .arg(port.errorText(), port.errorDetail());
}
