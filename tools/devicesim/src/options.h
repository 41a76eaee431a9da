#pragma once

#include "faults.h"
#include "identityframe.h"
#include "terminalprotocol.h"
#include "tunnelprotocol.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace devicesim {

// Which protocols the device plays on its line.
enum class Mode {
    IdentityAndLoader,
    Tunnel,   // with TunnelSettings::afterIdentity, the identity exchange first
    Terminal, // beside the identity exchange
    // The whole device on one line: the identity exchange, the loader, the
    // terminal, and the tunnel while a client holds the port at `tunnelBaud`.
    AllModes,
};

struct SimulatorOptions {
    Mode mode = Mode::IdentityAndLoader;
    QString directory;
    int com = 0;
    IdentityFields identity; // image already loaded from --image
    // Long enough that a tool preempted between the echo and its discard of
    // what waits (which the protocol asks for) rarely loses the frame.
    int frameDelayMs = 20;
    QString loaderOutPath; // empty: completed transfers are not stored
    int nakDelayMs = 2;
    Faults faults;
    QString logPath;
    TunnelSettings tunnel; // wireBaud copied from the faults
    QString tunnelRecordPath;
    QString tunnelStampsPath;
    TerminalSettings terminal; // firmwareVersion copied from the identity
    QString terminalRecordPath;
    int tunnelBaud = 115200; // AllModes only
    std::optional<qint16> flashedFirmware; // AllModes only: the version after a firmware transfer

    // DIR/com<N>, spelt as the tool spells a port in its port directory.
    QString linkPath() const;
};

struct ParsedOptions {
    SimulatorOptions options;
    QString error; // one line; set when the command line is unusable
    bool helpRequested = false;
    QString helpText;
};

// Reads the command line (arguments[0] is the program), including the
// --image file. Does not touch the port directory beyond checking it exists.
ParsedOptions parseOptions(const QStringList &arguments);

} // namespace devicesim
