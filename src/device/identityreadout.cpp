#include "device/identityreadout.h"

#include "device/countedpolls.h"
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

Result run(SerialLine &line, int pollsPerRequest)
{
    CountedPolls polls(line);
    Result result;
    bool echoed = false;
    while (!echoed) {
        if (result.requests == kMaxRequests || polls.lost()) {
            result.outcome = polls.lost() ? Outcome::PortLost : Outcome::NoEcho;
            return result;
        }
        // Only a lone waiting byte can be the echo; more bytes at once (an
        // echo glued to its frame) are discarded here and asked for again.
        polls.discardWaiting();
        polls.writeByte(kRequest);
        ++result.requests;
        echoed = polls.awaitLoneByte(kEcho, pollsPerRequest);
    }

    polls.discardWaiting();
    if (!polls.awaitWaiting(identityframe::kSize, kMaxFramePolls)) {
        result.outcome = polls.lost() ? Outcome::PortLost : Outcome::NoFrame;
        return result;
    }
    result.frame = polls.takeWaiting().left(identityframe::kSize);
    result.outcome = Outcome::Frame;
    qCDebug(lcDevice) << "identity frame after" << result.requests << "requests";
    return result;
}

} // namespace identityreadout
