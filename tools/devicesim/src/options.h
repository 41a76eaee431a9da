#pragma once

#include "faults.h"
#include "identityframe.h"

#include <QString>
#include <QStringList>

namespace devicesim {

struct SimulatorOptions {
    QString directory;
    int com = 0;
    IdentityFields identity; // image already loaded from --image
    int frameDelayMs = 5;
    QString loaderOutPath; // empty: completed transfers are not stored
    int nakDelayMs = 2;
    Faults faults;
    QString logPath;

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
