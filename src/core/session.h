#pragma once

#include "core/hiddenfields.h"
#include "core/serialname.h"
#include "core/settings.h"
#include "platform/serialport.h"
#include "platform/webdownload.h"

#include <QString>
#include <QStringList>

// A file named after the serial number text: its full path, or why the text
// names no file.
struct SerialFilePath {
    QString path;        // empty when refused
    QString errorText;   // empty when `path` is set
};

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

    // "<serial>.eep" or "<serial>.tmp" in the program directory, for the
    // serial number text in `fields.fwupdateser`; refused when that text is
    // unfit to name a file (serialname::unfitText).
    SerialFilePath serialFile(serialname::SerialFile kind) const;
};
