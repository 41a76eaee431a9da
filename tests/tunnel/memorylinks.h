#pragma once

// In-memory stand-ins for the web client, a serial port and a server
// connection, for tests of a flow's own rules where no real line, socket or
// server is wanted. Each keeps what the flow did to it; the test plays the
// other side by hand.

#include "platform/byteconnection.h"
#include "platform/serialstream.h"
#include "platform/webclient.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QUrl>

#include <utility>

// Pages by URL path; anything else is a 404.
class MemoryWeb final : public WebClient {
public:
    QHash<QString, QByteArray> pages;
    QStringList askedPaths;

    WebTextResult fetchText(const QUrl &url) override
    {
        askedPaths << url.path();
        WebTextResult result;
        if (const auto page = pages.constFind(url.path()); page != pages.cend()) {
            result.ok = true;
            result.httpStatus = 200;
            result.body = *page;
        } else {
            result.httpStatus = 404;
            result.errorText = QStringLiteral("not found");
        }
        return result;
    }

    DownloadResult downloadToFile(const QUrl &url, const QString &localPath, const DownloadKind & = {},
                                  const Progress & = {}) override
    {
        const WebTextResult text = fetchText(url);
        DownloadResult result;
        static_cast<WebResult &>(result) = text;
        if (!text.ok)
            return result;
        QFile file(localPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.body) != text.body.size()) {
            result = DownloadResult{};
            result.errorText = QStringLiteral("not written");
            result.fileFailed = true;
            return result;
        }
        result.bytes = text.body.size();
        return result;
    }
};

// A port whose device is the test: `arrive()` is what the device sends,
// `written` what the flow queued for it, `drain()` the line catching up.
class MemoryPort final : public SerialStream {
public:
    int com = 0;
    LineSettings settings;
    int receiveBuffer = 0;
    int transmitBuffer = 0;
    int threshold = 1;
    SerialInputMode mode = SerialInputMode::RawBytes;
    bool opened = false;
    // When set, open() fails with this sentence.
    QString openFailure;
    bool held = false;

    QByteArray incoming;   // arrived and not yet read
    QByteArray written;    // everything queued for the device
    qint64 unsent = 0;     // of that, not yet taken by the line

    // Bytes from the device: raises DataReceived while a threshold's worth
    // waits and the port is open and not held, as the real port does.
    void arrive(const QByteArray &bytes)
    {
        incoming += bytes;
        announce();
    }
    void drain()
    {
        unsent = 0;
        Q_EMIT bytesSent();
    }

    void setPortNumber(int number) override { com = number; }
    int portNumber() const override { return com; }
    void setLineSettings(const LineSettings &line) override { settings = line; }
    LineSettings lineSettings() const override { return settings; }
    void setReceiveBufferSize(int bytes) override { receiveBuffer = bytes; }
    void setTransmitBufferSize(int bytes) override { transmitBuffer = bytes; }
    void setReceiveThreshold(int bytes) override { threshold = bytes; }
    void setInputMode(SerialInputMode inputMode) override { mode = inputMode; }

    bool open() override
    {
        opened = openFailure.isEmpty();
        return opened;
    }
    void close() override { opened = false; }
    bool isOpen() const override { return opened; }
    QString errorText() const override { return opened ? QString() : openFailure; }
    QString errorDetail() const override { return errorText(); }

    QByteArray read(qint64 maxBytes = -1) override
    {
        if (!opened)
            return {};
        const qsizetype count = maxBytes < 0 ? incoming.size() : qMin<qsizetype>(maxBytes, incoming.size());
        const QByteArray bytes = incoming.first(count);
        incoming.remove(0, count);
        return bytes;
    }
    void queueWrite(const QByteArray &bytes) override
    {
        if (!opened)
            return;
        written += bytes;
        unsent += bytes.size();
    }
    qint64 bytesToSend() const override { return unsent; }

    void holdReceiving(bool hold) override
    {
        const bool released = held && !hold;
        held = hold;
        if (released)
            announce();
    }
    bool receivingHeld() const override { return held; }

private:
    void announce()
    {
        while (opened && !held && threshold > 0 && incoming.size() >= threshold) {
            const qsizetype before = incoming.size();
            Q_EMIT serialEvent(SerialEvent::DataReceived);
            if (incoming.size() == before)
                return;
        }
    }
};

// A connection whose server is the test: `state` moves as the test says,
// `receive()` is a chunk from the server, `sent` all that the flow sent.
class MemoryConnection final : public ByteConnection {
public:
    QString host;
    quint16 port = 0;
    SocketState current = SocketState::Closed;
    QString error;
    int connects = 0;
    bool held = false;

    QByteArray sent;
    qint64 unsent = 0;

    void receive(const QByteArray &chunk) { Q_EMIT dataArrived(chunk); }
    void drain()
    {
        unsent = 0;
        Q_EMIT bytesSent();
    }

    void setRemoteHost(const QString &name) override { host = name; }
    void setRemotePort(quint16 number) override { port = number; }
    void connectToRemote() override
    {
        ++connects;
        current = SocketState::Connecting;
    }
    void close() override
    {
        current = SocketState::Closed;
        unsent = 0;
    }
    SocketState state() const override { return current; }
    QString errorText() const override { return current == SocketState::Error ? error : QString(); }

    bool send(const QByteArray &bytes) override
    {
        if (current != SocketState::Connected)
            return false;
        sent += bytes;
        unsent += bytes.size();
        return true;
    }
    qint64 bytesToSend() const override { return current == SocketState::Connected ? unsent : 0; }
    void holdReceiving(bool hold) override { held = hold; }
};
