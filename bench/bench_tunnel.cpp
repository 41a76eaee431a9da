// Measures the CAN-bus tunnel: the simulated device's tunnel frames through
// `zelkorva-cli tunnel` (CAN_LOG.txt written) to a relay server on loopback,
// unpaced; beside it socat relaying the same kind of pty to the same server
// as raw bytes, the ceiling; and the latency from the device's write to the
// server's read with the device paced like a 921600 baud line. Prints its
// figures and asserts nothing, but a message lost, changed or out of order
// is reported and makes the exit code 1.
#include "benchfigures.h"
#include "simulateddevice.h"
#include "support/testwebserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultFrames = 100'000;
constexpr int kDefaultLatencyFrames = 20'000;
constexpr int kDefaultRuns = 3;
constexpr int kWireBaud = 921600;
constexpr int kToolCom = 3;
constexpr int kSocatCom = 4;
const QString kConnectId = QStringLiteral("0F0B1705");

// The simulator's data frame: 7D 78, the sequence number big endian at
// positions 3..6, (sequence + 31 p) mod 256 at positions p = 7..16, and the
// sum of positions 3..16 at 17. The relay carries positions 3..17 after "CAN".
constexpr int kFrameSize = 17;
constexpr int kPayloadSize = 15;
const QByteArray kFrameHeader("\x7D\x78", 2);
const QByteArray kRelayMarker("CAN");

// No byte for this long while a run waits for more: the run is over.
constexpr qint64 kIdleNs = 10'000'000'000;
constexpr int kReceiveBytes = 256 * 1024;

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QByteArray payloadOf(quint32 sequence)
{
    QByteArray payload(kPayloadSize, '\0');
    payload[0] = char(sequence >> 24);
    payload[1] = char(sequence >> 16);
    payload[2] = char(sequence >> 8);
    payload[3] = char(sequence);
    for (int position = 7; position <= 16; ++position)
        payload[position - 3] = char(quint8(sequence + 31u * quint32(position)));
    unsigned sum = 0;
    for (int i = 0; i < kPayloadSize - 1; ++i)
        sum += quint8(payload[i]);
    payload[kPayloadSize - 1] = char(sum);
    return payload;
}

// The sequence number of an unchanged payload of the simulator's; nothing
// for any other 15 bytes.
std::optional<quint32> sequenceOf(const char *payload)
{
    const auto byte = [payload](int i) { return quint32(quint8(payload[i])); };
    const quint32 sequence = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    const QByteArray expected = payloadOf(sequence);
    if (std::memcmp(expected.constData(), payload, kPayloadSize) != 0)
        return std::nullopt;
    return sequence;
}

// CPU seconds a running process has used so far, all its threads, to the
// nanosecond; -1 when the system does not tell.
double cpuSecondsOf(qint64 pid)
{
    if (pid <= 0)
        return -1;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return -1;
    qint64 ns = 0;
    for (const QString &thread : threads) {
        QFile file(tasks.filePath(thread + QStringLiteral("/schedstat")));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        // The first field: time spent running.
        ns += file.readAll().split(' ').constFirst().toLongLong();
    }
    return double(ns) / 1e9;
}

// The relay server: one TCP connection at a time on 127.0.0.1, read in its
// own thread with a plain blocking socket, so that the measured relays, not
// the server, set the pace. Every read is stamped on the monotonic clock,
// the clock of the simulator's stamps.
class RelaySink {
public:
    struct Read {
        qint64 endOffset; // bytes received up to the end of this read
        qint64 ns;
    };

    RelaySink()
    {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listenFd, 4) != 0
            || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        // Accept and receive wake up this often to see a stop request.
        const timeval tick{0, 100'000};
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    }
    ~RelaySink()
    {
        finish();
        if (m_listenFd >= 0)
            ::close(m_listenFd);
    }
    RelaySink(const RelaySink &) = delete;
    RelaySink &operator=(const RelaySink &) = delete;

    quint16 port() const { return m_port; }

    // Accepts the next connection and reads it until finish(), the peer's
    // close or an error; `expectedBytes` only decides when complete() turns true.
    void start(qint64 expectedBytes)
    {
        finish();
        m_expected = expectedBytes;
        m_bytes.assign(size_t(expectedBytes) + kReceiveBytes, '\0');
        m_size = 0;
        m_reads.clear();
        m_reads.reserve(size_t(expectedBytes / 18) + 1024);
        m_stop = false;
        m_ended = false;
        m_received = 0;
        m_lastNs = monotonicNs();
        m_thread = std::thread([this] { receive(); });
    }
    // Closes the connection and waits for the reader; the figures stay.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    bool complete() const { return m_received.load() >= m_expected; }
    // The peer closed, the socket failed, or nothing came for kIdleNs.
    bool ended() const { return m_ended.load() || monotonicNs() - m_lastNs.load() > kIdleNs; }
    qint64 received() const { return m_received.load(); }

    // After finish().
    QByteArrayView bytes() const { return QByteArrayView(m_bytes.data(), m_size); }
    const std::vector<Read> &reads() const { return m_reads; }

private:
    void receive()
    {
        int fd = -1;
        while (!m_stop && fd < 0) {
            fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                m_ended = true;
                return;
            }
        }
        if (fd < 0)
            return;
        const timeval tick{0, 100'000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        while (!m_stop) {
            if (m_bytes.size() - size_t(m_size) < size_t(kReceiveBytes))
                m_bytes.resize(m_bytes.size() * 2);
            const ssize_t n = ::recv(fd, m_bytes.data() + m_size, kReceiveBytes, 0);
            if (n > 0) {
                const qint64 now = monotonicNs();
                m_size += n;
                m_reads.push_back({m_size, now});
                m_lastNs = now;
                m_received = m_size;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                break;
            }
        }
        m_ended = true;
        ::close(fd);
    }

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    qint64 m_expected = 0;
    std::vector<char> m_bytes;
    qint64 m_size = 0;
    std::vector<Read> m_reads;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<qint64> m_received{0};
    std::atomic<qint64> m_lastNs{0};
};

// What the server got, message by message, against frames 0 .. N-1 in order.
struct StreamCheck {
    qint64 messages = 0;  // whole messages with their marker
    qint64 lost = 0;      // sequence numbers that never came unchanged
    qint64 changed = 0;   // messages whose marker or payload is not one of the simulator's frames
    qint64 reordered = 0; // unchanged messages behind a later one, or a second time
    qint64 strayBytes = 0; // bytes between or after whole messages
    qint64 firstNs = -1;  // reads that completed the first and the last message
    qint64 lastNs = -1;
    struct Arrival {
        quint32 sequence;
        qint64 ns;
    };
    std::vector<Arrival> arrivals; // unchanged messages, in the order they came

    bool clean(qint64 frames) const
    {
        return lost == 0 && changed == 0 && reordered == 0 && strayBytes == 0 && messages == frames;
    }
};

// Reads `bytes` as messages of `marker` and a frame's payload; a message
// without its marker is counted changed, and the next marker is looked for
// from the byte after its start.
StreamCheck checkStream(QByteArrayView bytes, const std::vector<RelaySink::Read> &reads, const QByteArray &marker,
                        qint64 frames)
{
    StreamCheck check;
    const qint64 size = marker.size() + kPayloadSize;
    std::vector<bool> seen(size_t(frames), false);
    qint64 next = 0;
    size_t read = 0;
    qint64 at = 0;
    while (at + size <= bytes.size()) {
        if (bytes.sliced(at, marker.size()) != QByteArrayView(marker)) {
            ++check.changed;
            const qsizetype found = bytes.indexOf(QByteArrayView(marker), at + 1);
            const qint64 resume = found < 0 ? bytes.size() : found;
            check.strayBytes += resume - at - size > 0 ? resume - at - size : 0;
            at = resume;
            continue;
        }
        while (read < reads.size() && reads[read].endOffset < at + size)
            ++read;
        const qint64 ns = read < reads.size() ? reads[read].ns : -1;
        ++check.messages;
        if (check.firstNs < 0)
            check.firstNs = ns;
        check.lastNs = ns;
        const std::optional<quint32> sequence = sequenceOf(bytes.data() + at + marker.size());
        if (!sequence || *sequence >= quint64(frames)) {
            ++check.changed;
        } else {
            if (*sequence < next || seen[*sequence])
                ++check.reordered;
            seen[*sequence] = true;
            next = std::max<qint64>(next, *sequence + 1);
            check.arrivals.push_back({*sequence, ns});
        }
        at += size;
    }
    check.strayBytes += bytes.size() - at;
    check.lost = std::count(seen.begin(), seen.end(), false);
    return check;
}

// CAN_LOG.txt after a run: its "TX TO SERVER:" lines, each with the 17 frame
// bytes as they are (a CR LF among them included), and the lines that tell
// of frames not sent or of a full buffer.
struct CanLogCheck {
    bool found = false;
    qint64 txLines = 0;
    qint64 txInOrder = 0; // the k-th TX line holds frame k unchanged
    qint64 noTxLines = 0;
    qint64 overrunLines = 0;
    qint64 unreadable = 0; // bytes that form no line

    bool clean(qint64 frames) const { return found && txLines == frames && txInOrder == frames && unreadable == 0; }
};

CanLogCheck checkCanLog(const QString &path)
{
    CanLogCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return check;
    check.found = true;
    const QByteArray log = file.readAll();
    const QByteArrayView text(log);
    const QByteArrayView tx("TX TO SERVER:");
    const QByteArrayView noTx("NO TX:");
    const QByteArrayView lineEnd("\r\n");
    // A line of `prefix` and 17 frame bytes at the start of `rest`: its frame.
    const auto frameLine = [&lineEnd](QByteArrayView rest, QByteArrayView prefix) -> std::optional<QByteArrayView> {
        const qint64 length = prefix.size() + kFrameSize;
        if (!rest.startsWith(prefix) || rest.size() < length + lineEnd.size() || rest.sliced(length, lineEnd.size()) != lineEnd)
            return std::nullopt;
        return rest.sliced(prefix.size(), kFrameSize);
    };
    qint64 at = 0;
    while (at < text.size()) {
        const QByteArrayView rest = text.sliced(at);
        if (const std::optional<QByteArrayView> frame = frameLine(rest, tx)) {
            if (frame->startsWith(QByteArrayView(kFrameHeader))
                && sequenceOf(frame->data() + kFrameHeader.size()) == quint32(check.txLines))
                ++check.txInOrder;
            ++check.txLines;
            at += tx.size() + kFrameSize + lineEnd.size();
            continue;
        }
        if (frameLine(rest, noTx)) {
            ++check.noTxLines;
            at += noTx.size() + kFrameSize + lineEnd.size();
            continue;
        }
        const qsizetype end = rest.indexOf(lineEnd);
        if (end < 0) {
            check.unreadable += rest.size();
            break;
        }
        const QByteArrayView line = rest.first(end);
        if (line == QByteArrayView("RECEIVE-BUFFER OVERUN") || line == QByteArrayView("TRANSMIT-BUFFER OVERUN"))
            ++check.overrunLines;
        at += end + lineEnd.size();
    }
    return check;
}

// "<sequence> <ns>" lines of the simulator's --tunnel-stamps file, by sequence.
std::vector<qint64> readStamps(const QString &path, qint64 frames)
{
    std::vector<qint64> stamps(size_t(frames), -1);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return stamps;
    const QByteArray text = file.readAll();
    const char *at = text.constData();
    const char *const end = at + text.size();
    while (at < end) {
        quint32 sequence = 0;
        qint64 ns = 0;
        auto parsed = std::from_chars(at, end, sequence);
        if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ' ')
            break;
        parsed = std::from_chars(parsed.ptr + 1, end, ns);
        if (parsed.ec != std::errc())
            break;
        if (sequence < quint64(frames))
            stamps[sequence] = ns;
        at = parsed.ptr;
        while (at < end && (*at == '\n' || *at == '\r'))
            ++at;
    }
    return stamps;
}

struct Latency {
    qint64 samples = 0;
    qint64 unstamped = 0; // arrivals the simulator wrote no stamp for
    double medianUs = 0;
    double p99Us = 0;
    double maxUs = 0;
};

Latency latencyOf(const StreamCheck &check, const std::vector<qint64> &stamps)
{
    Latency latency;
    std::vector<double> us;
    us.reserve(check.arrivals.size());
    for (const StreamCheck::Arrival &arrival : check.arrivals) {
        const qint64 written = stamps[arrival.sequence];
        if (written < 0 || arrival.ns < 0) {
            ++latency.unstamped;
            continue;
        }
        us.push_back(double(arrival.ns - written) / 1000.0);
    }
    if (us.empty())
        return latency;
    std::sort(us.begin(), us.end());
    latency.samples = qint64(us.size());
    latency.medianUs = us[us.size() / 2];
    latency.p99Us = us[size_t(std::ceil(0.99 * double(us.size()))) - 1];
    latency.maxUs = us.back();
    return latency;
}

// One relay run: the figures and what went wrong.
struct Run {
    StreamCheck stream;
    CanLogCheck canLog;       // the tool's runs only
    double fps = 0;           // frames / (first to last message at the server)
    double relayCpuSeconds = -1; // the relay process, between its first and its last message
    Latency latency;          // paced runs only
    QStringList problems;     // loss, corruption, processes that misbehaved

    bool ok() const { return problems.isEmpty(); }
};

// Runs the event loop (the web server answers the tool's query from it)
// until `done` holds, checking every few milliseconds.
void runEventsUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    tick.start();
    if (!done())
        loop.exec();
}

void endProcess(QProcess &process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    if (!process.waitForFinished(graceMs)) {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

QString processEnding(const QProcess &process)
{
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("crashed");
    return QStringLiteral("exit code %1").arg(process.exitCode());
}

class Bench {
public:
    Bench(QString tool, QString socat, const QString &root)
        : m_tool(std::move(tool))
        , m_socat(std::move(socat))
        , m_root(root)
    {
        m_web.startHttp();
        m_web.setRoute(QStringLiteral("/CAN/%1.dat").arg(kConnectId), 200,
                       "127,0,0,1," + QByteArray::number(m_sink.port()) + "," + QByteArray::number(kWireBaud) + ",0\r\n");
    }

    QString setupProblem() const
    {
        if (m_sink.port() == 0)
            return QStringLiteral("the relay server cannot listen on 127.0.0.1");
        if (m_web.port() == 0)
            return QStringLiteral("the web server cannot listen on 127.0.0.1");
        return {};
    }

    // `paced`: the device paced like the wire, its writes stamped.
    Run runTool(int frames, bool paced)
    {
        Run run;
        const QString directory = freshDirectory(QStringLiteral("tool"));
        const QString ports = QDir(directory).filePath(QStringLiteral("ports"));
        const QString data = QDir(directory).filePath(QStringLiteral("data"));
        QDir().mkpath(ports);
        QDir().mkpath(data);
        QFile settings(QDir(data).filePath(QStringLiteral("zelkorva.ini")));
        if (!settings.open(QIODevice::WriteOnly)
            || settings.write("[General]\nComPortDirectory=" + ports.toUtf8() + "\nUpdateServerHost=127.0.0.1\nHttpPort="
                              + QByteArray::number(m_web.port()) + "\n") < 0) {
            run.problems << QStringLiteral("cannot write %1").arg(settings.fileName());
            return run;
        }
        settings.close();

        const QString stamps = QDir(directory).filePath(QStringLiteral("stamps.txt"));
        m_sink.start(qint64(frames) * (kRelayMarker.size() + kPayloadSize));
        SimulatedDevice device(ports, kToolCom, deviceOptions(frames, paced, stamps));
        if (!device.start()) {
            m_sink.finish();
            run.problems << device.errorText();
            return run;
        }
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        cli.setProcessEnvironment(environment);
        cli.setStandardInputFile(QProcess::nullDevice());
        cli.setStandardOutputFile(QDir(directory).filePath(QStringLiteral("cli.out")));
        cli.setStandardErrorFile(QDir(directory).filePath(QStringLiteral("cli.err")));
        cli.start(m_tool, {QStringLiteral("--data-dir"), data, QStringLiteral("tunnel"), QStringLiteral("--port"),
                           QString::number(kToolCom), QStringLiteral("--connect-id"), kConnectId});
        if (!cli.waitForStarted(10000)) {
            m_sink.finish();
            run.problems << QStringLiteral("zelkorva-cli did not start: ") + cli.errorString();
            return run;
        }
        relay(run, cli);
        // The server's close ends the tunnel command, which closes CAN_LOG.txt.
        endProcess(cli, 10000);
        if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
            run.problems << QStringLiteral("zelkorva-cli tunnel ended with %1").arg(processEnding(cli));
        device.stop();
        finishRun(run, frames, kRelayMarker, paced ? stamps : QString());
        run.canLog = checkCanLog(QDir(data).filePath(QStringLiteral("CAN_LOG.txt")));
        if (!run.canLog.found)
            run.problems << QStringLiteral("no CAN_LOG.txt");
        else if (!run.canLog.clean(frames))
            run.problems << QStringLiteral("CAN_LOG.txt: %1 TX TO SERVER lines, %2 of them frame k in place k, %3 NO TX "
                                           "lines, %4 bytes outside any line (%5 frames sent)")
                                .arg(run.canLog.txLines)
                                .arg(run.canLog.txInOrder)
                                .arg(run.canLog.noTxLines)
                                .arg(run.canLog.unreadable)
                                .arg(frames);
        return run;
    }

    Run runSocat(int frames, bool paced)
    {
        Run run;
        const QString directory = freshDirectory(QStringLiteral("socat"));
        const QString stamps = QDir(directory).filePath(QStringLiteral("stamps.txt"));
        m_sink.start(qint64(frames) * kFrameSize);
        SimulatedDevice device(directory, kSocatCom, deviceOptions(frames, paced, stamps));
        if (!device.start()) {
            m_sink.finish();
            run.problems << device.errorText();
            return run;
        }
        QProcess socat;
        socat.setStandardInputFile(QProcess::nullDevice());
        socat.setStandardOutputFile(QProcess::nullDevice());
        socat.setStandardErrorFile(QDir(directory).filePath(QStringLiteral("socat.err")));
        // One way only: the pty's bytes, untouched by the line discipline, to the server.
        socat.start(m_socat, {QStringLiteral("-u"), QStringLiteral("FILE:%1,raw,echo=0").arg(device.linkPath()),
                              QStringLiteral("TCP:127.0.0.1:%1").arg(m_sink.port())});
        if (!socat.waitForStarted(10000)) {
            m_sink.finish();
            run.problems << QStringLiteral("socat did not start: ") + socat.errorString();
            return run;
        }
        relay(run, socat);
        // socat waits on the pty for ever; ending it is the run's end.
        socat.terminate();
        endProcess(socat, 3000);
        device.stop();
        finishRun(run, frames, kFrameHeader, paced ? stamps : QString());
        return run;
    }

private:
    QStringList deviceOptions(int frames, bool paced, const QString &stamps) const
    {
        QStringList options{QStringLiteral("--tunnel"), QStringLiteral("--tunnel-frames"), QString::number(frames),
                            QStringLiteral("--tunnel-rate"), QStringLiteral("0")};
        if (paced)
            options << QStringLiteral("--wire-baud") << QString::number(kWireBaud) << QStringLiteral("--tunnel-stamps") << stamps;
        return options;
    }

    QString freshDirectory(const QString &kind)
    {
        const QString path = QDir(m_root).filePath(QStringLiteral("%1-%2").arg(kind).arg(++m_runs));
        QDir().mkpath(path);
        return path;
    }

    // Waits until the server has every byte, nothing comes any more, or the
    // relay ends; notes the relay's CPU time between its first and its last
    // message, then closes the server's side.
    void relay(Run &run, const QProcess &relayProcess)
    {
        const qint64 relayPid = relayProcess.processId();
        double cpuAtFirst = -1;
        runEventsUntil([&] {
            if (cpuAtFirst < 0 && m_sink.received() > 0)
                cpuAtFirst = cpuSecondsOf(relayPid);
            return m_sink.complete() || m_sink.ended() || relayProcess.state() == QProcess::NotRunning;
        });
        const double cpuAtLast = cpuSecondsOf(relayPid);
        if (cpuAtFirst >= 0 && cpuAtLast >= 0)
            run.relayCpuSeconds = cpuAtLast - cpuAtFirst;
        if (!m_sink.complete())
            run.problems << QStringLiteral("the server got %1 bytes and then nothing more").arg(m_sink.received());
        m_sink.finish();
    }

    void finishRun(Run &run, int frames, const QByteArray &marker, const QString &stamps)
    {
        run.stream = checkStream(m_sink.bytes(), m_sink.reads(), marker, frames);
        const StreamCheck &stream = run.stream;
        if (!stream.clean(frames))
            run.problems << QStringLiteral("%1 messages for %2 frames: %3 lost, %4 changed, %5 out of order, %6 stray bytes")
                                .arg(stream.messages)
                                .arg(frames)
                                .arg(stream.lost)
                                .arg(stream.changed)
                                .arg(stream.reordered)
                                .arg(stream.strayBytes);
        if (stream.messages > 1 && stream.lastNs > stream.firstNs)
            run.fps = double(frames) * 1e9 / double(stream.lastNs - stream.firstNs);
        if (!stamps.isEmpty()) {
            run.latency = latencyOf(stream, readStamps(stamps, frames));
            if (run.latency.unstamped > 0)
                run.problems << QStringLiteral("%1 messages without the device's stamp").arg(run.latency.unstamped);
        }
    }

    QString m_tool;
    QString m_socat;
    QString m_root;
    RelaySink m_sink;
    TestWebServer m_web;
    int m_runs = 0;
};

// The runs of one relay, summed up.
struct Series {
    std::vector<double> fps;
    std::vector<double> cpuUsPerFrame;
    qint64 lost = 0;
    qint64 changed = 0;
    qint64 reordered = 0;
    qint64 canLogTxLines = -1; // of the last run
    qint64 canLogOverruns = 0;
    std::vector<double> latencyMedianUs;
    std::vector<double> latencyP99Us;
    std::vector<double> latencyMaxUs;
    qint64 latencySamples = 0;
    int failed = 0;

    void add(const Run &run, int frames, bool withCanLog)
    {
        if (run.fps > 0)
            fps.push_back(run.fps);
        if (run.relayCpuSeconds >= 0)
            cpuUsPerFrame.push_back(run.relayCpuSeconds * 1e6 / frames);
        lost += run.stream.lost;
        changed += run.stream.changed;
        reordered += run.stream.reordered;
        if (withCanLog) {
            canLogTxLines = run.canLog.txLines;
            canLogOverruns += run.canLog.overrunLines;
        }
        if (run.latency.samples > 0) {
            latencyMedianUs.push_back(run.latency.medianUs);
            latencyP99Us.push_back(run.latency.p99Us);
            latencyMaxUs.push_back(run.latency.maxUs);
            latencySamples += run.latency.samples;
        }
        failed += run.ok() ? 0 : 1;
    }
};

void report(const char *name, const Run &run)
{
    for (const QString &problem : run.problems)
        std::fprintf(stderr, "*** %s: %s\n", name, qPrintable(problem));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // --frames N (100000), --runs R (3), --latency-frames M (20000); --only tool|socat|latency keeps one kind of run.
    int frames = kDefaultFrames;
    int runs = kDefaultRuns;
    int latencyFrames = kDefaultLatencyFrames;
    QString only;
    const QStringList arguments = app.arguments();
    const auto value = [&arguments](const QString &name) -> QString {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    };
    if (const QString text = value(QStringLiteral("--frames")); !text.isEmpty())
        frames = std::max(1, text.toInt());
    if (const QString text = value(QStringLiteral("--runs")); !text.isEmpty())
        runs = std::max(1, text.toInt());
    if (const QString text = value(QStringLiteral("--latency-frames")); !text.isEmpty())
        latencyFrames = std::max(1, text.toInt());
    only = value(QStringLiteral("--only"));
    const auto wanted = [&only](const char *kind) { return only.isEmpty() || only == QLatin1String(kind); };

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty())
        std::printf("socat is not on PATH (Debian package socat): its rows are left out\n");
    Bench bench(QStringLiteral(ZELKORVA_CLI_PATH), socat, root.path());
    if (const QString problem = bench.setupProblem(); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    const int cores = QThread::idealThreadCount();
    double load[3] = {-1, -1, -1};
    ::getloadavg(load, 3);
    std::printf("%d frames unpaced, latency over %d frames at --wire-baud %d; %d runs of each, medians (min..max); "
                "%d cores, load average %.2f at the start\n",
                frames, latencyFrames, kWireBaud, runs, cores, load[0]);
    std::fflush(stdout);

    Series tool;
    Series raw;
    Series toolPaced;
    Series rawPaced;
    // Tool and socat in turn, so that both see the machine alike.
    for (int round = 0; round < runs; ++round) {
        if (wanted("tool")) {
            const Run run = bench.runTool(frames, false);
            report("tool", run);
            tool.add(run, frames, true);
        }
        if (!socat.isEmpty() && wanted("socat")) {
            const Run run = bench.runSocat(frames, false);
            report("socat", run);
            raw.add(run, frames, false);
        }
    }
    for (int round = 0; round < runs && wanted("latency"); ++round) {
        const Run run = bench.runTool(latencyFrames, true);
        report("tool, paced", run);
        toolPaced.add(run, latencyFrames, true);
        if (!socat.isEmpty()) {
            const Run rawRun = bench.runSocat(latencyFrames, true);
            report("socat, paced", rawRun);
            rawPaced.add(rawRun, latencyFrames, false);
        }
    }

    const auto printThroughput = [](const char *name, const Series &series, const QByteArray &canLog) {
        const Spread fps = spreadOf(series.fps);
        const Spread cpu = spreadOf(series.cpuUsPerFrame);
        const QByteArray range = QByteArray::number(fps.min, 'f', 0) + ".." + QByteArray::number(fps.max, 'f', 0);
        std::printf("  %-20s %8.0f %-17s %6lld %7lld %9lld  %-15s %7.2f\n", name, fps.median, range.constData(),
                    qlonglong(series.lost), qlonglong(series.changed), qlonglong(series.reordered), canLog.constData(),
                    cpu.median);
    };
    if (wanted("tool") || wanted("socat"))
        std::printf("unpaced                frames/s (min..max)         lost changed reordered  CAN_LOG TX lines  relay CPU us/frame\n");
    if (wanted("tool"))
        printThroughput("zelkorva-cli tunnel", tool, QByteArray::number(tool.canLogTxLines) + "/" + QByteArray::number(frames));
    if (!socat.isEmpty() && wanted("socat"))
        printThroughput("socat, raw bytes", raw, "-");
    if (!tool.fps.empty() && !raw.fps.empty())
        std::printf("  %-20s %8.3f\n", "tool / socat", spreadOf(tool.fps).median / spreadOf(raw.fps).median);
    if (tool.canLogOverruns > 0)
        std::printf("  CAN_LOG.txt held %lld \"RECEIVE-BUFFER OVERUN\" or \"TRANSMIT-BUFFER OVERUN\" lines over all runs\n",
                    qlonglong(tool.canLogOverruns));
    if (wanted("tool"))
        std::printf("  goal: at least 100000 frames/s; a 921600 baud line carries about %.0f\n", kWireBaud / 10.0 / kFrameSize);

    const auto printLatency = [](const char *name, const Series &series) {
        if (series.latencyP99Us.empty())
            return;
        const Spread p99 = spreadOf(series.latencyP99Us);
        const QByteArray range = QByteArray::number(p99.min, 'f', 1) + ".." + QByteArray::number(p99.max, 'f', 1);
        std::printf("  %-20s %8.1f %8.1f %-19s %8.1f %9lld\n", name, spreadOf(series.latencyMedianUs).median, p99.median,
                    range.constData(), spreadOf(series.latencyMaxUs).median, qlonglong(series.latencySamples));
    };
    if (wanted("latency")) {
        std::printf("latency, us             median      p99 (min..max)             max   samples   (device write to server read)\n");
        printLatency("zelkorva-cli tunnel", toolPaced);
        printLatency("socat, raw bytes", rawPaced);
        std::printf("  goal: p99 under 1000 us\n");
    }

    const int failures = tool.failed + raw.failed + toolPaced.failed + rawPaced.failed;
    if (failures > 0) {
        std::fprintf(stderr, "*** %d run(s) lost, changed or reordered messages or failed otherwise: see above\n", failures);
        return 1;
    }
    return 0;
}
