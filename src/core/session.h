#pragma once

#include "core/hiddenfields.h"
#include "core/settings.h"
#include "platform/serialport.h"
#include "platform/webdownload.h"

#include <QString>
#include <QStringList>

// What belongs to the running tool rather than to a window: the settings, the
// program directory, the hidden fields, the hidden port-number list `List3`,
// the device and terminal ports and the web client. `main` (and each command
// of the command line) owns one and hands it to the windows and flows, which
// read and change it in place.
//
// The device port and the terminal port are two objects on the same COM
// number (the connect sets both); they are never open together.
struct Session {
    Session(AppSettings appSettings, QString programDirectoryPath);
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const AppSettings settings;
    // The directory that holds the tool's files ("<serial>.eep", "setup.exe" ...).
    const QString programDirectory;

    HiddenFields fields;
    // Line i holds, as decimal text, the COM number of port-list line i.
    QStringList List3;

    SerialPort devicePort;
    SerialPort terminalPort;
    WebDownload web;

    // The full path of `fileName` in the program directory.
    QString programFile(const QString &fileName) const;
};
