#include "service/terminal.h"

#include "core/session.h"
#include "platform/handlergate.h"
#include "platform/serialport.h"
#include "platform/tcpclient.h"
#include "service/reportmail.h"
#include "service/servicelog.h"
#include "service/servicereports.h"
#include "service/terminalkeys.h"

namespace {

constexpr int kTerminalBufferBytes = 512;
const QString kSendEepromLine = QStringLiteral("++SEND DEVICE EEPROM TO SERVER...");

} // namespace

Terminal::Terminal(Session &session, TerminalScreen &screen, TcpClient &serviceSocket, const ReportMail &mail, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_screen(screen)
    , m_serviceSocket(serviceSocket)
    , m_mail(mail)
    , m_flow(session.terminalPort, serviceSocket)
{
    connect(&m_session.terminalPort, &SerialPort::serialEvent, this, &Terminal::takeDeviceOutput);
    // Queued: the port reports the loss from inside its own error handling.
    connect(&m_session.terminalPort, &SerialPort::deviceLost, this,
            handlergate::gated(this, [this] { closeLostPort(); }), Qt::QueuedConnection);
    connect(&m_flow, &RelayFlow::deviceFellBehind, this, [this] {
        append(QStringLiteral("\r\n") + QString::fromLatin1(kDeviceBehindLine));
        moveCaretToEnd();
    });
}

Terminal::~Terminal()
{
    close();
}

bool Terminal::open()
{
    SerialPort &port = m_session.terminalPort;
    if (!port.isOpen()) {
        port.setLineSettings(LineSettings{});
        port.setReceiveBufferSize(kTerminalBufferBytes);
        port.setTransmitBufferSize(kTerminalBufferBytes);
        port.setReceiveThreshold(1);
        port.setInputMode(SerialInputMode::Text);
    }
    if (!port.open()) {
        qCWarning(lcService) << "terminal port COM" << port.portNumber() << "not opened:" << port.errorDetail();
        append(QStringLiteral("\r++COM-PORT %1 NICHT GEÖFFNET: %2\r").arg(port.portNumber()).arg(port.errorText()));
        m_screen.colourTerminal();
        return false;
    }
    m_dropNoted = false;
    m_flow.restart();
    append(QStringLiteral("\rTERMINAL READY...\rSERIALNUMBER: ") + m_session.fields.fwupdateser + QLatin1Char('\r'));
    m_screen.colourTerminal();
    return true;
}

void Terminal::close()
{
    if (m_session.terminalPort.isOpen())
        m_session.terminalPort.close();
    // What the server sends now is dropped rather than held for the port.
    m_flow.update();
}

bool Terminal::isOpen() const
{
    return m_session.terminalPort.isOpen();
}

void Terminal::keyReleased(int qtKey, Qt::KeyboardModifiers modifiers)
{
    m_session.fields.lastkey = terminalkeys::lastKeyText(qtKey, modifiers);
}

void Terminal::enterPressed(const QString &line)
{
    if (line.startsWith(QLatin1String("SENDEEPROM"))) {
        // The result is not shown: the line says what was asked for.
        m_mail.sendEepromMail();
        append(QStringLiteral("\r\n") + kSendEepromLine);
        return;
    }
    QByteArray bytes = line.toLatin1();
    if (m_session.fields.lastkey != QLatin1String(terminalkeys::kEscapeReleased))
        bytes += '\r';
    m_session.terminalPort.queueWrite(bytes);
}

void Terminal::closeLostPort()
{
    SerialPort &port = m_session.terminalPort;
    if (!port.isOpen())
        return;
    // A line that hung up keeps signalling; only closing quiets it.
    takeDeviceOutput(SerialEvent::DataReceived);
    qCWarning(lcService) << "terminal port COM" << port.portNumber() << "lost:" << port.errorDetail();
    const QString reason = port.errorText();
    port.close();
    m_flow.update();
    append(QStringLiteral("\r++COM-PORT %1 GESCHLOSSEN: %2\r").arg(port.portNumber()).arg(reason));
    m_screen.colourTerminal();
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
    if (m_session.terminalPort.isOpen()) {
        m_session.terminalPort.queueWrite(chunk);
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
    // While the server is behind, the output waits in the port.
    if (m_session.terminalPort.receivingHeld())
        return;
    // Every kind of event reads: whatever waits is the device's output.
    const QByteArray piece = m_session.terminalPort.read();
    append(QString::fromLatin1(piece));
    m_screen.colourTerminal();
    if (!piece.isEmpty() && m_serviceSocket.state() == SocketState::Connected) {
        m_serviceSocket.send(piece);
        m_flow.update();
    }
}
