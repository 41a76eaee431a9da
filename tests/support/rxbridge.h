#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A raw pty whose master this side holds; its slave can stand in for a COM
// port of a directory.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // The slave as `<directory>/com<com>`, in place of any earlier link there.
    bool linkAs(const QString &directory, int com);
    // Once the program on the slave holds it: its exit then hangs the master up.
    void closeSlave();
    bool ok() const { return m_ok; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }

private:
    int m_master = -1;
    int m_slave = -1;
    QByteArray m_slaveName;
    QString m_link;
    bool m_ok = false;
};

// rx as the loader: XMODEM (-X), bytes kept as they are (-b), and no -c, so
// it asks for the 8-bit checksum by opening with NAK rather than "C".
inline const QStringList kRxOptions{QStringLiteral("-X"), QStringLiteral("-b"), QStringLiteral("-q")};

// How the bridge runs rx.
struct RxBridgeSetup {
    QString rx;                    // the program
    QString directory;             // rx's working directory
    QString outName;               // the file rx writes there
    std::optional<char> reset {};  // with it, the loader's reset phase comes first
    QString logName {};            // rx's standard error there; empty: discarded
    int deadlineMs = 60000;        // for the whole bridge, reset phase included
};

// What the bridge saw and what became of rx.
struct RxBridgeRun {
    QByteArray beforeRx;  // every byte from the sender before rx had the line
    bool echoed = false;
    QString error;        // empty when rx ran and ended on its own
    int exitCode = -1;
    QByteArray rxLog;     // rx's standard error, when kept
    // On the bridge's clock: the first and the last byte from the sender
    // after rx had the line (the first block's SOH and EOT); -1 when none.
    qint64 firstCopiedNs = -1;
    qint64 lastCopiedNs = -1;
    qint64 copiedBytes = 0;
    int copiedReads = 0;   // the pieces they came in

    bool ok() const { return error.isEmpty() && exitCode == 0; }
};

// Between a sender's line and rx on a pty of its own: with a reset byte,
// first the loader's reset phase (the first reset byte echoed, what followed
// it before the echo was heard dropped); then bytes copied both ways. rx
// empties its input right after every answer it sends; a block that came in
// before that would be lost and rx would wait seconds for it, so each answer
// reaches the sender only once rx has emptied its input, which the packet
// mode of rx's pty reports.
// Returns when rx has ended: it answers EOT about a second late, after the
// tool has stopped listening.
RxBridgeRun bridgeToRx(int line, const RxBridgeSetup &setup);
