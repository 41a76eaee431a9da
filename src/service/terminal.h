#pragma once

#include "platform/relayflow.h"

#include <QObject>
#include <QString>

class ByteConnection;
class ReportMail;
class SerialStream;
class TerminalScreen;
enum class SerialEvent;
struct Session;

// The terminal: talks to the device in plain text on its port, in the tool
// the session's terminal port (one character per byte both ways), keeps the terminal text and shows
// it on a `TerminalScreen`. While the service socket is connected (state 7),
// every piece of the device's output also goes to the service server.
//
// The terminal text only grows while the tool runs; `text()` is exactly what
// was appended, device bytes unchanged. Closing the port leaves it, and
// opening again appends a new banner below it.
//
// What is queued for the device and for the server is bounded (RelayFlow):
// a server that floods is not read while the device is behind, and the
// terminal says kDeviceBehindLine once per opening; a server that does not
// read holds the device's output in the port. The port's events pass
// through the handler gate.
//
// Session, port, screen, socket and mail belong to the caller and outlive
// it. The port is closed when the terminal goes.
class Terminal : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kDeviceBehindLine = "++DEVICE TOO SLOW - SERVER DATA HELD BACK!";

    Terminal(Session &session, SerialStream &port, TerminalScreen &screen, ByteConnection &serviceSocket,
             const ReportMail &mail, QObject *parent = nullptr);
    ~Terminal() override;

    // "TELNET TERMINAL", once the frame is shown: opens the terminal port
    // (921600 baud 8N1, 512-byte buffers, an event for every byte) and
    // appends the banner with the serial number text. When the port does not
    // open, a line that says why takes the banner's place and the result is
    // false; the tool goes on without the port.
    bool open();
    // "BEENDEN": closes the terminal port if it is open.
    void close();
    bool isOpen() const;

    // A key released in the input line: sets `lastkey`.
    void keyReleased(int qtKey, Qt::KeyboardModifiers modifiers);
    // Enter in the input line, with the line's text. A line starting with
    // "SENDEEPROM" sends the EEPROM mail instead of going to the device;
    // after Escape (`lastkey` "27-0") the line goes without a line end,
    // otherwise followed by CR. The caller empties the line.
    void enterPressed(const QString &line);

    // Appends text of other operations (connection lines, report lines),
    // without the colouring step.
    void append(const QString &text);
    void moveCaretToEnd();
    // Shows what was appended before the window is held.
    void showNow();
    // Text from the service server for the device, unchanged. While the port
    // is closed it is dropped, and the first chunk of each closed period
    // leaves one line saying so.
    void relayToDevice(const QByteArray &chunk);

    const QString &text() const { return m_text; }
    // The bound between the terminal port and the service socket; users
    // that queue bytes on either call its update().
    RelayFlow &flow() { return m_flow; }

Q_SIGNALS:
    // The device went away under the open port (unplugged, a hung-up
    // line): what it sent before is shown, the port is closed and a line
    // says so.
    void portLost();

private:
    void takeDeviceOutput(SerialEvent what);
    void closeLostPort();

    Session &m_session;
    SerialStream &m_port;
    TerminalScreen &m_screen;
    ByteConnection &m_serviceSocket;
    const ReportMail &m_mail;
    QString m_text;
    bool m_dropNoted = false;
    RelayFlow m_flow;
};
