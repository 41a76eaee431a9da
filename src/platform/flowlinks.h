#pragma once

class ByteConnection;
class SerialStream;
class WebClient;

// What a flow between the device and a server talks through. Each one left
// out is the one the flow uses in the tool (the session's web client, the
// flow's port, a TCP client of its own); those given belong to the caller
// and outlive the flow.
struct FlowLinks {
    WebClient *web = nullptr;
    SerialStream *port = nullptr;
    ByteConnection *socket = nullptr;
};
