/*
 * Passes plain text between a serial device, a screen and the service server. Typed lines and
 * server chunks are queued on the port by enterPressed() and relayToDevice(); what the device
 * sends comes in through takeDeviceOutput(), which shows it and, while the socket is connected,
 * sends it on. The text and the screen are fed through append(), so both get the same pieces in
 * the same order. RelayFlow is told with update() after relayed bytes are queued and after the
 * port closes.
 */
#include "service/terminal.h"

#include "core/session.h"
#include "platform/handlergate.h"
#include "platform/byteconnection.h"
#include "platform/serialstream.h"
#include "service/reportmail.h"
#include "service/servicelog.h"
#include "service/servicereports.h"
#include "service/terminalkeys.h"

namespace {

constexpr int kTerminalBufferBytes = 512;
const QString kSendEepromLine = QStringLiteral("++SEND DEVICE EEPROM TO SERVER...");

} // namespace

Terminal::Terminal(Session &session, SerialStream &port, TerminalScreen &screen, ByteConnection &serviceSocket,
                   const ReportMail &mail, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_port(port)
    , m_screen(screen)
    , m_serviceSocket(serviceSocket)
    , m_mail(mail)
    , m_flow(port, serviceSocket)
{
    connect(&m_port, &SerialStream::serialEvent, this, &Terminal::takeDeviceOutput);
    // Queued: the port reports the loss from inside its own error handling.
    connect(&m_port, &SerialStream::deviceLost, this,
            handlergate::gated(this, [this] { closeLostPort(); }), Qt::QueuedConnection);
    connect(&m_flow, &RelayFlow::deviceFellBehind, this, [this] {
        append(QStringLiteral("\r\n") + QString::fromLatin1(kDeviceBehindLine));
        moveCaretToEnd();
    });
}

Terminal::~Terminal()
{
    // Runs while m_flow still exists, which close() needs; members are destroyed only after this
    // body.
    close();
}

bool Terminal::open()
{
    // Settings are applied to a closed port only; one that is already open keeps those it has.
    if (!m_port.isOpen()) {
        m_port.setLineSettings(LineSettings{});
        m_port.setReceiveBufferSize(kTerminalBufferBytes);
        m_port.setTransmitBufferSize(kTerminalBufferBytes);
        m_port.setReceiveThreshold(1);
        m_port.setInputMode(SerialInputMode::Text);
    }
    if (!m_port.open()) {
        // The terminal's line tells the user.
        qCInfo(lcService).noquote() << "terminal port COM" << m_port.portNumber() << "not opened:" << m_port.errorDetail();
        append(QStringLiteral("\r++COM-PORT %1 NICHT GEÖFFNET: %2\r").arg(m_port.portNumber()).arg(m_port.errorText()));
        m_screen.colourTerminal();
        return false;
    }
    // Makes the first chunk dropped after the next closing leave its line again.
    m_dropNoted = false;
    m_flow.restart();
    append(QStringLiteral("\rTERMINAL READY...\rSERIALNUMBER: ") + m_session.fields.fwupdateser + QLatin1Char('\r'));
    m_screen.colourTerminal();
    return true;
}

void Terminal::close()
{
    if (m_port.isOpen())
        m_port.close();
    // What the server sends now is dropped rather than held for the m_port.
    m_flow.update();
}

bool Terminal::isOpen() const
{
    return m_port.isOpen();
}

void Terminal::keyReleased(int qtKey, Qt::KeyboardModifiers modifiers)
{
    m_session.fields.lastkey = terminalkeys::lastKeyText(qtKey, modifiers);
}

void Terminal::enterPressed(const QString &line)
{
    // Only the start is compared, case-sensitively, so "SENDEEPROM 1" also counts and never
    // reaches the device.
    if (line.startsWith(QLatin1String("SENDEEPROM"))) {
        // The result is not shown: the line says what was asked for.
        m_mail.sendEepromMail();
        append(QStringLiteral("\r\n") + kSendEepromLine);
        return;
    }
    QByteArray bytes = line.toLatin1();
    // `lastkey` still holds the latest release reported. Escape alone gives "27-0" and no CR;
    // Shift+Escape gives "27-1", so CR follows. An empty line otherwise sends a lone CR.
    if (m_session.fields.lastkey != QLatin1String(terminalkeys::kEscapeReleased))
        bytes += '\r';
    m_port.queueWrite(bytes);
}

void Terminal::closeLostPort()
{
    // The call is queued, so close() may have run since the loss was signalled; then there is
    // nothing left to report.
    if (!m_port.isOpen())
        return;
    // A line that hung up keeps signalling; only closing quiets it.
    takeDeviceOutput(SerialEvent::DataReceived);
    qCWarning(lcService).noquote() << "terminal port COM" << m_port.portNumber() << "lost:" << m_port.errorDetail();
    // Taken before close(), so that the line names the loss whatever closing does to the error
    // text.
    const QString reason = m_port.errorText();
    m_port.close();
    m_flow.update();
    append(QStringLiteral("\r++COM-PORT %1 GESCHLOSSEN: %2\r").arg(m_port.portNumber()).arg(reason));
    m_screen.colourTerminal();
    // Comes last: a handler finds the port closed and the text complete, and may open the terminal
    // again.
    Q_EMIT portLost();
}

void Terminal::append(const QString &text)
{
    if (text.isEmpty())
        return;
    m_text += text;
    m_screen.appendTerminalText(text);
}

void Terminal::moveCaretToEnd()
{
    m_screen.moveCaretToEnd();
}

void Terminal::showNow()
{
    m_screen.showNow();
}

void Terminal::relayToDevice(const QByteArray &chunk)
{
    if (m_port.isOpen()) {
        m_port.queueWrite(chunk);
        m_flow.update();
        return;
    }
    qCDebug(lcService) << "terminal closed, dropped" << chunk.size() << "byte(s) from the service server";
    if (m_dropNoted)
        return;
    m_dropNoted = true;
    append(QStringLiteral("\r\n++TERMINAL CLOSED - DATA FROM SERVER DROPPED!"));
    moveCaretToEnd();
}

void Terminal::takeDeviceOutput(SerialEvent)
{
    // While the server is behind, the output waits in the m_port.
    if (m_port.receivingHeld())
        return;
    // Every kind of event reads: whatever waits is the device's output.
    const QByteArray piece = m_port.read();
    // Latin-1 turns each byte into one character, so 0x80 to 0xFF survive too.
    append(QString::fromLatin1(piece));
    m_screen.colourTerminal();
    // The server gets the bytes as read. Without a connection they are only shown, not kept for
    // sending later.
    if (!piece.isEmpty() && m_serviceSocket.state() == SocketState::Connected) {
        m_serviceSocket.send(piece);
        m_flow.update();
    }
}
