#include "platform/tcpclient.h"

#include "platform/handlergate.h"
#include "platform/platformlog.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr int kFlushTimeoutMs = 10000;
// Names of the two events at the handler gate; one key for both keeps the
// bytes ahead of the close.
const char kArrivedKey = 0;
const char kPeerClosedKey = 0;
} // namespace

TcpClient::TcpClient(TcpClientOptions options, QObject *parent)
    : ByteConnection(parent)
    , m_options(options)
    , m_connectTimer(new QTimer(this))
{
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &TcpClient::giveUpConnecting);
}

TcpClient::~TcpClient()
{
    releaseSocket();
}

void TcpClient::connectToRemote()
{
    close();
    m_socket = new QTcpSocket(this);
    // Frames and terminal keys are small and want to leave at once.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // What the socket keeps before it stops taking from the system: the
    // bound of a held or waiting socket against a peer that floods.
    m_socket->setReadBufferSize(kReceiveChunkBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpClient::takeArrivedBytes);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &TcpClient::bytesSent);
    connect(m_socket, &QTcpSocket::stateChanged, this, &TcpClient::noteSocketState);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TcpClient::noteError);
    m_state = SocketState::ResolvingHost;
    if (m_options.connectTimeoutMs > 0)
        m_connectTimer->start(m_options.connectTimeoutMs);
    m_socket->connectToHost(m_host, m_port);
}

void TcpClient::close()
{
    m_connectTimer->stop();
    releaseSocket();
    m_state = SocketState::Closed;
    m_errorText.clear();
    // A new connection starts with nothing held.
    m_receivingHeld = false;
}

bool TcpClient::send(const QByteArray &bytes)
{
    if (m_state != SocketState::Connected || !m_socket)
        return false;
    return m_socket->write(bytes) == bytes.size();
}

qint64 TcpClient::bytesToSend() const
{
    // Bytes for a peer that went can go nowhere; they hold nothing back.
    return m_socket && m_state == SocketState::Connected ? m_socket->bytesToWrite() : 0;
}

void TcpClient::holdReceiving(bool hold)
{
    if (m_receivingHeld == hold)
        return;
    m_receivingHeld = hold;
    if (!hold) {
        // What waited came without a readyRead of its own; the socket
        // announces nothing new until it is read.
        QMetaObject::invokeMethod(this, &TcpClient::takeArrivedBytes, Qt::QueuedConnection);
    }
}

void TcpClient::takeArrivedBytes()
{
    handlergate::run(this, &kArrivedKey, [this] { handOverArrivedBytes(); });
}

void TcpClient::handOverArrivedBytes()
{
    if (!m_socket || m_receivingHeld)
        return;
    // The socket's buffer holds at most one chunk; reading it lets the
    // socket take more from the system.
    const QByteArray chunk = m_socket->readAll();
    if (!chunk.isEmpty())
        Q_EMIT dataArrived(chunk);
    // Bytes that came while a handler of this chunk waited raised no
    // readyRead (the socket does not raise it within its own); they follow
    // in a turn of their own.
    if (m_socket && !m_receivingHeld && m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &TcpClient::takeArrivedBytes, Qt::QueuedConnection);
}

void TcpClient::notePeerClosed()
{
    handlergate::run(this, &kPeerClosedKey, [this] { Q_EMIT peerClosed(); });
}

void TcpClient::noteSocketState()
{
    if (!m_socket || m_state == SocketState::PeerClosing || m_state == SocketState::Error)
        return;
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
        m_state = SocketState::ResolvingHost;
        break;
    case QAbstractSocket::ConnectingState:
        m_state = SocketState::Connecting;
        break;
    case QAbstractSocket::ConnectedState:
        m_connectTimer->stop();
        m_state = SocketState::Connected;
        break;
    default:
        // Unconnected or closing without an error first: the peer went.
        if (m_state == SocketState::Connected) {
            m_state = SocketState::PeerClosing;
            notePeerClosed();
        }
        break;
    }
}

void TcpClient::noteError()
{
    if (!m_socket || m_state == SocketState::PeerClosing || m_state == SocketState::Error)
        return;
    m_connectTimer->stop();
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError && m_state == SocketState::Connected) {
        // What the peer sent before it closed is handed over first.
        takeArrivedBytes();
        m_state = SocketState::PeerClosing;
        notePeerClosed();
        return;
    }
    m_errorText = m_socket->errorString();
    // The caller tells the user; the log keeps it.
    qCInfo(lcPlatform).noquote() << "TCP connection to" << m_host << m_port << "failed:" << m_errorText;
    m_state = SocketState::Error;
}

void TcpClient::giveUpConnecting()
{
    if (!m_socket || m_state == SocketState::Connected)
        return;
    m_errorText = tr("No connection after %1 s.").arg(m_options.connectTimeoutMs / 1000);
    qCInfo(lcPlatform).noquote() << "TCP connection to" << m_host << m_port << "timed out";
    m_socket->abort();
    m_state = SocketState::Error;
}

void TcpClient::releaseSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        // Let what was queued leave; the socket goes once it has.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
        socket->setParent(nullptr);
        // A peer that never reads does not keep it for ever.
        QTimer::singleShot(kFlushTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->disconnectFromHost();
        return;
    }
    socket->abort();
    socket->deleteLater();
}
