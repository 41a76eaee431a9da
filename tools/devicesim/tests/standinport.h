#pragma once

#include "protocol.h"
#include "sendmode.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <ctime>
#include <type_traits>
#include <vector>

// The port for tests that drive a protocol or the device without one: it
// records every write asked for, with its mode and the time it was asked
// for, every line noted, every unplug and every line handed back. While
// `free`, it reports each write drained at once, from inside the send, as
// the real port does when its reader keeps up; otherwise the test drains.
class StandInPort {
public:
    // `source` is a protocol or the device; it must outlive this port.
    template <typename Source>
    explicit StandInPort(Source &source)
    {
        QObject::connect(&source, &Source::sendRequested, &source,
                         [this, &source](const QByteArray &bytes, devicesim::SendMode mode) {
                             writes.push_back(bytes);
                             modes.push_back(mode);
                             sentAtNs.push_back(nowNs());
                             if (free)
                                 source.lineDrained();
                         });
        QObject::connect(&source, &Source::noted, &source, [this](const QString &line) { lines.append(line); });
        QObject::connect(&source, &Source::vanishRequested, &source, [this] { ++vanishes; });
        if constexpr (std::is_base_of_v<devicesim::Protocol, Source>) {
            QObject::connect(&source, &devicesim::Protocol::lineReleased, &source,
                             [this](const QByteArray &unheard) { releases.append(unheard); });
        }
    }

    // CLOCK_MONOTONIC in nanoseconds, the clock of the simulator's stamps,
    // read here and not through the simulator's own helper so that a test
    // notices when the simulator's clock changes.
    static qint64 nowNs()
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    qsizetype count() const { return qsizetype(writes.size()); }
    // Everything written from write `first` on, as the line carries it.
    QByteArray joined(qsizetype first = 0) const
    {
        QByteArray all;
        for (qsizetype i = first; i < count(); ++i)
            all += writes[size_t(i)];
        return all;
    }
    QList<int> sizes(qsizetype first = 0) const
    {
        QList<int> result;
        for (qsizetype i = first; i < count(); ++i)
            result.append(int(writes[size_t(i)].size()));
        return result;
    }
    // True when a noted line contains `text`.
    bool logged(const QString &text) const { return !lines.filter(text).isEmpty(); }

    bool free = true;
    std::vector<QByteArray> writes;
    std::vector<devicesim::SendMode> modes;
    std::vector<qint64> sentAtNs;
    QStringList lines;
    QList<QByteArray> releases;
    int vanishes = 0;
};
