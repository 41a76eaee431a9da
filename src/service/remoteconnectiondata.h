#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The remote service's connection data: a reply of comma-separated fields,
// fetched from the update server under the device's serial number text.
namespace remoteconnectiondata {

struct RemoteConnectionData {
    QString host;     // fields 1 to 4 joined with "."
    quint16 port = 0; // field 5
    // Field 6 exactly as it came: a line break that ends the reply stays in
    // it, as the terminal shows it.
    QString baudRate;
};

// "/CAN/R_" + the serial number text, percent-encoded, + ".dat".
QString filePath(const QString &serialNumberText);

// The HTTP URL of that file on `host`; `port` 0 is the default port.
QUrl fileUrl(const QString &host, int port, const QString &serialNumberText);

// The reply (one character per byte) cut at every comma; fields beyond the
// sixth are ignored, and fields 1 to 4 and 6 are taken as they are. No
// connection data for a reply that starts with "<" (a web page, such as the
// server's page for a missing file), is empty, has fewer than six fields, or
// whose field 5 is no port number (blanks around it are allowed).
std::optional<RemoteConnectionData> parseRemoteConnectionData(const QByteArray &reply);

} // namespace remoteconnectiondata
