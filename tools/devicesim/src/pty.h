#pragma once

#include "sendmode.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace devicesim {

// The device's end of the line: a pseudo-terminal whose slave is reachable
// through a symbolic link, the way the tool finds a COM port in its port
// directory.
//
// The slave is raw, so the line discipline never echoes or edits a byte, and
// this object keeps a slave descriptor of its own open: the master then never
// reads EIO while the tool has the port closed, and bytes sent meanwhile wait
// in the slave's input queue like on a real line.
class Pty : public QObject {
    Q_OBJECT
public:
    explicit Pty(QObject *parent = nullptr);
    ~Pty() override;

    // Creates the pair and the link `linkPath` -> slave, replacing an old link
    // (but nothing else) of that name. False with `*error` set on failure.
    bool open(const QString &linkPath, QString *error);
    // Removes the link (if still ours) and closes both descriptors. Safe to call
    // from inside `received` and more than once.
    void close();
    bool isOpen() const { return m_masterFd >= 0; }
    QString slaveName() const { return QString::fromLocal8Bit(m_slaveName); }

    // The one way out. Reliable bytes go out whole and in order, after anything
    // queued before them; DropWhenFull bytes never wait behind or for anything.
    void send(const QByteArray &bytes, devicesim::SendMode mode);
    // False where the kernel cannot report opens of the slave (no inotify):
    // then `clientOpened` never comes.
    bool watchesOpens() const { return m_openWatchFd >= 0; }

    // The speed a client last set on the slave, in baud; 0 when the speed
    // has no number here (or the pty is closed).
    int lineBaud() const;
    // Clients holding the slave open now, as far as the opens and closes
    // seen so far tell.
    int clients() const { return m_clients; }
    // With `forget`, what the device sent that no client read is dropped
    // once the last client has let go, as on a wire; the next client meets
    // no stale bytes.
    void setForgetsWhenLetGo(bool forget) { m_forgetsWhenLetGo = forget; }

Q_SIGNALS:
    // The one way in: bytes the tool wrote to the slave, in arrival order.
    void received(const QByteArray &bytes);
    // Everything sent so far is in the slave's queue: from inside `send`
    // when it all fitted at once, else when the last of it was written.
    void drained();
    // A client opened the slave, through the link or by its own name.
    void clientOpened();
    // A client closed its descriptor of the slave.
    void clientClosed();

private:
    void readAvailable();
    void writePending();
    void readOpenEvents();
    bool createLink(QString *error);
    void removeLink();

    int m_masterFd = -1;
    int m_slaveFd = -1;
    QByteArray m_slaveName;
    QByteArray m_linkPath;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    // inotify on the slave: the master cannot see a client open it, since
    // our own slave descriptor keeps it open all along.
    int m_openWatchFd = -1;
    std::unique_ptr<QSocketNotifier> m_openNotifier;
    QByteArray m_pending;
    qsizetype m_pendingOffset = 0;
    int m_clients = 0;
    bool m_forgetsWhenLetGo = false;
};

} // namespace devicesim
