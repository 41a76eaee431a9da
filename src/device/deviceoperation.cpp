#include "device/deviceoperation.h"

#include "platform/serialport.h"

void prepareTransferPort(SerialPort &port, int com)
{
    port.close();
    port.setPortNumber(com);
    port.setRts(true);
    port.setReceiveThreshold(1);
    port.setSendThreshold(1);
    port.setInputMode(SerialInputMode::Text);
    port.setReceiveBufferSize(1);
}

QString portNotOpenedText(const SerialPort &port)
{
    return QStringLiteral("COM-Port %1 lässt sich nicht öffnen: %2 (%3)")
        .arg(port.portNumber())
        .arg(port.errorText(), port.errorDetail());
}
