#pragma once

#include <QByteArray>

class SerialLine;
class SerialPort;

// The exchange that reads the device's identity frame, shared by the port
// discovery and the connect; they differ only in the polls per request.
namespace identityreadout {

constexpr quint8 kRequest = 0xC8;   // asks the device to restart and send its identity
constexpr quint8 kEcho = 0xC8;      // the device's acknowledgement, one byte before the frame
constexpr int kMaxRequests = 600;
constexpr int kMaxFramePolls = 500000;
constexpr int kDiscoveryPollsPerRequest = 2000;
constexpr int kConnectPollsPerRequest = 1000;

enum class Outcome {
    Frame,     // 1028 bytes arrived (the checksum is the caller's to judge)
    NoEcho,    // no echo after the last request
    NoFrame,   // echo, but the frame did not arrive within the poll limit
    PortLost,  // the device went away under the open port
};

struct Result {
    Outcome outcome = Outcome::NoEcho;
    QByteArray frame;   // the first 1028 bytes that waited, for Outcome::Frame
    int requests = 0;   // requests sent, 1 to 600
};

// Prepares `port` for the readout: receive threshold 1, RTS on, send
// threshold 1, receive buffer 1500 bytes. The caller opens it.
void preparePort(SerialPort &port);

// Runs the request loop and the frame wait on an open line, with the given
// polls per request. All waits are counted polls; it never yields to the
// event loop.
Result run(SerialLine &line, int pollsPerRequest);

// The readouts of the port discovery and of the connect.
inline Result discoveryReadout(SerialLine &line)
{
    return run(line, kDiscoveryPollsPerRequest);
}
inline Result connectReadout(SerialLine &line)
{
    return run(line, kConnectPollsPerRequest);
}

} // namespace identityreadout
