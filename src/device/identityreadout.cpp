#include "device/identityreadout.h"

#include "device/devicelog.h"
#include "device/identityframe.h"
#include "platform/serialport.h"

namespace identityreadout {

void preparePort(SerialPort &port)
{
    port.setReceiveThreshold(1);
    port.setRts(true);
    port.setSendThreshold(1);
    port.setReceiveBufferSize(1500);
}

namespace {

// Polls up to `polls` times for the echo. Only a lone waiting byte can be the
// echo: any other single byte is dropped, and more bytes at once are left
// for the next request to discard.
bool awaitEcho(SerialPort &port, int polls)
{
    for (int poll = 0; poll < polls; ++poll) {
        if (port.bytesWaiting() != 1)
            continue;
        if (static_cast<quint8>(port.read().at(0)) == kEcho)
            return true;
    }
    return false;
}

} // namespace

Result run(SerialPort &port, int pollsPerRequest)
{
    Result result;
    const QByteArray request(1, static_cast<char>(kRequest));
    bool echoed = false;
    while (!echoed) {
        if (result.requests == kMaxRequests || port.lost()) {
            result.outcome = port.lost() ? Outcome::PortLost : Outcome::NoEcho;
            return result;
        }
        port.read();
        port.write(request);
        ++result.requests;
        echoed = awaitEcho(port, pollsPerRequest);
    }

    port.read();
    int shortPolls = 0;
    while (port.bytesWaiting() < identityframe::kSize) {
        if (port.lost()) {
            result.outcome = Outcome::PortLost;
            return result;
        }
        if (++shortPolls > kMaxFramePolls) {
            result.outcome = Outcome::NoFrame;
            return result;
        }
    }
    result.frame = port.read().left(identityframe::kSize);
    result.outcome = Outcome::Frame;
    qCDebug(lcDevice) << "identity frame after" << result.requests << "requests";
    return result;
}

} // namespace identityreadout
