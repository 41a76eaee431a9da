// The TCP client socket against a real server on 127.0.0.1: its state
// numbers through a connection's life, data both ways, the peer's close and
// a refused connect.
#include "platform/tcpclient.h"

#include "platform/handlergate.h"

#include "support/closedport.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

namespace {

// A server that keeps the connection it accepted.
class Peer {
public:
    // No port is named, so the system picks a free one and tests running side by side don't
    // collide. port() is valid once listen() has succeeded.
    Peer() { QVERIFY(m_server.listen(QHostAddress::LocalHost)); }
    quint16 port() const { return m_server.serverPort(); }
    // The first successful call takes the pending connection and keeps it, so later calls return
    // the same socket without waiting. Null means that no client came within five seconds. The
    // socket is a child of m_server and is deleted with it, so callers must not delete it.
    QTcpSocket *accepted()
    {
        if (!m_socket
            && QTest::qWaitFor([this] { return m_server.hasPendingConnections(); }, 5000))
            m_socket = m_server.nextPendingConnection();
        return m_socket;
    }
    // Needs an earlier accepted() that returned a socket, since m_socket is used unchecked. On a
    // timeout it returns what did arrive, so the caller's comparison fails and shows how much is
    // missing.
    QByteArray readUntil(qsizetype size)
    {
        // The client writes from the event loop, so the wait must run it.
        QByteArray bytes;
        if (!QTest::qWaitFor([&] {
                bytes += m_socket->readAll();
                return bytes.size() >= size;
            }, 5000))
            qWarning("the peer got %lld of %lld bytes", qlonglong(bytes.size()), qlonglong(size));
        return bytes;
    }
    void closeListening() { m_server.close(); }

private:
    QTcpServer m_server;
    // Owned by m_server; null until accepted() has taken a connection.
    QTcpSocket *m_socket = nullptr;
};

// `size` bytes that show their own order: byte i is i modulo 251.
QByteArray numberedBytes(qsizetype size)
{
    // Byte 251 is 0 again. As 251 divides no power of two, a lost or swapped block shows up:
    // dropping 65536 bytes shifts the pattern by 25.
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// Everything the spy caught, joined; the largest chunk in `largest`.
QByteArray joined(const QSignalSpy &spy, qsizetype *largest = nullptr)
{
    QByteArray all;
    for (const QList<QVariant> &chunk : spy) {
        const QByteArray bytes = chunk.at(0).toByteArray();
        // The value is raised but not reset here, so the caller has to start it at 0.
        if (largest)
            *largest = qMax(*largest, bytes.size());
        all += bytes;
    }
    return all;
}

// Runs the event loop for up to five seconds and looks at the state between rounds. A state that
// passes quickly can be missed, so it suits states that last.
bool waitForState(const TcpClient &client, SocketState state)
{
    return QTest::qWaitFor([&] { return client.state() == state; }, 5000);
}

// Connects `client` to `peer`; the peer's side of the connection, or null.
QTcpSocket *connectTo(Peer &peer, TcpClient &client)
{
    // Host and port have to be set before connectToRemote(). The client may see the connection
    // before the server has reported it, which is why accepted() does its own waiting.
    client.setRemoteHost(QStringLiteral("127.0.0.1"));
    client.setRemotePort(peer.port());
    client.connectToRemote();
    if (!waitForState(client, SocketState::Connected))
        return nullptr;
    return peer.accepted();
}

} // namespace

// Each slot makes its own client, and its own peers where it needs them, so no connection is
// carried from one test to the next. The texts in stateTexts_data() tell what the numbers compared
// through stateNumber() mean.
class TcpClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectsAndCarriesBytesBothWays()
    {
        Peer peer;
        TcpClient client;
        QCOMPARE(client.stateNumber(), 0);
        // Without a connection send() must refuse the data, not keep it for later.
        QVERIFY(!client.send("early"));

        client.setRemoteHost(QStringLiteral("127.0.0.1"));
        client.setRemotePort(peer.port());
        client.connectToRemote();
        // Resolving (4) and connecting (6) both count, as the test leaves open how far the call
        // gets before the event loop runs.
        QVERIFY(client.stateNumber() == 4 || client.stateNumber() == 6);
        QVERIFY(waitForState(client, SocketState::Connected));
        QTcpSocket *server = peer.accepted();
        QVERIFY(server);

        // Every byte value once, so NUL, line ends and bytes above 127 would reveal any handling
        // of the data as text.
        QByteArray all(256, '\0');
        for (int value = 0; value < 256; ++value)
            all[value] = char(value);
        QVERIFY(client.send(all));
        QCOMPARE(peer.readUntil(all.size()), all);

        // A spy records from its creation on, so it has to exist before the server writes.
        QSignalSpy arrived(&client, &TcpClient::dataArrived);
        server->write(all);
        server->flush();
        QByteArray received;
        // TCP may split the 256 bytes, so the chunks are joined anew in each round. Without the
        // clear(), chunks already counted would be added again.
        QVERIFY(QTest::qWaitFor([&] {
            received.clear();
            for (const QList<QVariant> &chunk : arrived)
                received += chunk.at(0).toByteArray();
            return received.size() >= all.size();
        }, 5000));
        QCOMPARE(received, all);
    }

    void peerCloseHoldsStateEightUntilClose()
    {
        Peer peer;
        TcpClient client;
        QTcpSocket *server = connectTo(peer, client);
        QVERIFY(server);

        QSignalSpy arrived(&client, &TcpClient::dataArrived);
        QSignalSpy closed(&client, &TcpClient::peerClosed);
        QList<QString> order;
        connect(&client, &TcpClient::dataArrived, this, [&] { order << QStringLiteral("data"); });
        connect(&client, &TcpClient::peerClosed, this, [&] { order << QStringLiteral("closed"); });
        server->write("last words");
        // disconnectFromHost() first sends what is still waiting to be written, so the text goes
        // out ahead of the close.
        server->disconnectFromHost();
        QVERIFY(waitForState(client, SocketState::PeerClosing));
        QCOMPARE(closed.count(), 1);
        // Only the last entry is fixed, because the number of "data" entries depends on how TCP
        // cuts the text.
        QCOMPARE(order.last(), QStringLiteral("closed"));
        QByteArray received;
        for (const QList<QVariant> &chunk : arrived)
            received += chunk.at(0).toByteArray();
        QCOMPARE(received, QByteArray("last words"));

        // It stays in 8, sends nothing, until its user closes it.
        QTest::qWait(200);
        QCOMPARE(client.stateNumber(), 8);
        QVERIFY(!client.send("x"));
        client.close();
        QCOMPARE(client.stateNumber(), 0);
    }

    void heldReceivingHoldsAFloodingPeerBackAndLosesNothing()
    {
        Peer peer;
        TcpClient client;
        QTcpSocket *server = connectTo(peer, client);
        QVERIFY(server);
        QSignalSpy arrived(&client, &TcpClient::dataArrived);
        // Set before the server writes, so no chunk can slip through first.
        client.holdReceiving(true);
        // More than the system's buffers on both ends can hold.
        const QByteArray flood = numberedBytes(48 * 1024 * 1024);
        server->write(flood);
        // The wait runs the event loop for both ends: the server can write, and the client could
        // read if it were not held.
        QTest::qWait(500);
        QCOMPARE(arrived.count(), 0);
        // Most of it is still with the peer: TCP held it back.
        QVERIFY2(server->bytesToWrite() > flood.size() / 2, qPrintable(QString::number(server->bytesToWrite())));

        // A plain event loop: the test's waits sleep between their rounds.
        QEventLoop loop;
        qsizetype received = 0;
        // With the loop as context object the connection ends when the loop is destroyed, so the
        // lambda can't run later on captured locals that are gone.
        connect(&client, &TcpClient::dataArrived, &loop, [&](const QByteArray &chunk) {
            received += chunk.size();
            if (received >= flood.size())
                loop.quit();
        });
        // Ends the loop if the chunks stop coming; the check after it then fails with the count
        // reached instead of hanging.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        client.holdReceiving(false);
        loop.exec();
        QVERIFY2(received >= flood.size(), qPrintable(QString::number(received)));
        qsizetype largest = 0;
        // Compares content and order, not just the amount, so a chunk lost or swapped during the
        // hold is found.
        QCOMPARE(joined(arrived, &largest), flood);
        QVERIFY(largest <= TcpClient::kReceiveChunkBytes);
    }

    void eventsComeAfterAHandlerThatWaits()
    {
        Peer peer;
        TcpClient client;
        QTcpSocket *server = connectTo(peer, client);
        QVERIFY(server);
        QStringList order;
        connect(&client, &TcpClient::dataArrived, this,
                [&](const QByteArray &chunk) { order << QString::fromLatin1(chunk); });
        connect(&client, &TcpClient::peerClosed, this, [&] { order << QStringLiteral("closed"); });
        {
            // Another handler waits in a local event loop meanwhile.
            const handlergate::Wait wait;
            QEventLoop loop;
            // Fires once loop.exec() runs, so the bytes and the close both arrive while the Wait
            // exists.
            QTimer::singleShot(0, &loop, [&] {
                server->write("last words");
                server->disconnectFromHost();
            });
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
            QVERIFY(order.isEmpty());
            // The state is current all the same, for the timers to read later.
            QCOMPARE(client.state(), SocketState::PeerClosing);
        }
        // The Wait has ended with its block, and the events held back now follow from the event
        // loop. The exact list demands data before close, and each of them once.
        QTRY_COMPARE(order, (QStringList{QStringLiteral("last words"), QStringLiteral("closed")}));
    }

    void refusedConnectHoldsStateNineUntilClose()
    {
        TcpClient client;
        client.setRemoteHost(QStringLiteral("127.0.0.1"));
        client.setRemotePort(closedLocalPort());
        client.connectToRemote();
        QVERIFY(waitForState(client, SocketState::Error));
        QVERIFY(!client.errorText().isEmpty());
        // Lets the event loop run on, to show that the error state doesn't fall back by itself.
        QTest::qWait(100);
        QCOMPARE(client.stateNumber(), 9);
        client.close();
        QCOMPARE(client.stateNumber(), 0);
        // close() also clears the text, so an old failure isn't taken for a new one.
        QVERIFY(client.errorText().isEmpty());
    }

    void closeDeliversWhatWasQueued()
    {
        Peer peer;
        TcpClient client;
        QTcpSocket *server = connectTo(peer, client);
        QVERIFY(server);
        const QByteArray bytes(512 * 1024, 'k');
        QVERIFY(client.send(bytes));
        // The state is 0 at once, though bytes may still be queued. The client stays in scope
        // until the peer has read, so the event loop can send the rest.
        client.close();
        QCOMPARE(client.stateNumber(), 0);
        QCOMPARE(peer.readUntil(bytes.size()).size(), bytes.size());
    }

    void reconnectStartsOver()
    {
        Peer peer;
        TcpClient client;
        client.setRemoteHost(QStringLiteral("127.0.0.1"));
        client.setRemotePort(peer.port());
        client.connectToRemote();
        QVERIFY(waitForState(client, SocketState::Connected));
        QVERIFY(peer.accepted());
        // The same socket as in the line before, since Peer keeps it.
        peer.accepted()->disconnectFromHost();
        QVERIFY(waitForState(client, SocketState::PeerClosing));

        // The first peer still holds its port, so this one gets another, and a connection to it
        // can't be mistaken for the old one.
        Peer second;
        client.setRemotePort(second.port());
        // Called straight from state 8, with no close() in between.
        client.connectToRemote();
        QVERIFY(waitForState(client, SocketState::Connected));
        QVERIFY(second.accepted());
        QVERIFY(client.send("again"));
        QCOMPARE(second.readUntil(5), QByteArray("again"));
    }

    void stateTexts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "++TCP/IP-CONNECTION CLOSED!";
        QTest::newRow("1") << 1 << "++TCP/IP-CONNECTION OPENED!";
        QTest::newRow("2") << 2 << "++TCP/IP-CONNECTION READY!";
        QTest::newRow("3") << 3 << "++CONNECTING TO HOST...";
        QTest::newRow("4") << 4 << "++SOLVE IP...";
        QTest::newRow("5") << 5 << "++REMOTE IP SOLVED!";
        QTest::newRow("6") << 6 << "++CONNECTING TO SERVER...";
        QTest::newRow("7") << 7 << "++CONNECTED TO SERVER!";
        QTest::newRow("8") << 8 << "++REMOTE HOST CLOSED CONNECTION!";
        QTest::newRow("9") << 9 << "++TCP/IP-CONNECTION ERROR!";
        // A number outside 0 to 9 gives an empty text.
        QTest::newRow("100") << 100 << "";
    }
    void stateTexts()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        QCOMPARE(socketStateText(state), text);
    }
};

// Runs the tests under a QCoreApplication: there is an event loop for the sockets, but no display
// is needed.
QTEST_GUILESS_MAIN(TcpClientTest)
#include "tst_tcpclient.moc"
