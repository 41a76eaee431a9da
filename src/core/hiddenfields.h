#pragma once

#include <QString>

// The tool's run-time values, held as texts: the main window's hidden fields.
// Their start texts are the window's design values, and each one changes only
// where its writer says so; later functions read the identity from here, not
// from the device.
struct HiddenFields {
    QString fwupdateser = QStringLiteral("drgdf");      // serial number text
    QString btversion = QStringLiteral("65535");        // build stage number
    QString firmwareversion = QStringLiteral("7");      // firmware version number
    QString hwrevision = QStringLiteral("Label3");      // hardware revision
    QString ECUTYP;                                      // device type code
    QString programmversion = QStringLiteral("5");      // the tool's own version number
    QString Label3 = QStringLiteral("4");               // countdown value
    QString eepromdirect;                                // image handed to the upload
    QString laststatus = QStringLiteral("500");         // last reported connection state
    QString lastkey = QStringLiteral("Label3");         // last key typed in the terminal
};
