// Measures what downloads cost in memory and time whatever a server sends:
// a local web server makes its bodies up as the socket takes them (so the
// server itself holds nothing), and the tool's web client takes an installer
// of 250 MiB, then bodies of 1.5 GB as an installer, a firmware image, a text
// file and a text fetch, each stopped at its limit. Prints, for each, the
// outcome, the time, and the peak memory of the process during it (VmHWM,
// reset before each). Asserts nothing.
#include "service/programupdate.h"
#include "benchfigures.h"
#include "device/firmwareupdate.h"
#include "platform/webdownload.h"
#include "support/testwebserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kHugeBytes = qint64(1500) * 1000 * 1000;

// Lets VmHWM start again from the present size (Linux 4.0 and later).
void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

void report(const char *what, const WebResult &result, qint64 elapsedMs)
{
    std::printf("%-44s %-6s %6lld ms  peak %6.1f MiB  %s\n", what, result.ok ? "ok" : "failed",
                static_cast<long long>(elapsedMs), statusMiB("VmHWM"), qUtf8Printable(result.errorText));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestWebServer server;
    QTemporaryDir dir;
    if (!server.startHttp() || !dir.isValid()) {
        std::fprintf(stderr, "no server or no directory\n");
        return 1;
    }
    server.setGeneratedRoute(QStringLiteral("/installer"), 250 * kMiB, true);
    server.setGeneratedRoute(QStringLiteral("/huge"), kHugeBytes, false);
    server.setGeneratedRoute(QStringLiteral("/huge-announced"), kHugeBytes, true);
    const QString target = dir.filePath(QStringLiteral("download.bin"));
    WebDownload web;
    std::printf("memory at start: %.1f MiB\n", statusMiB("VmRSS"));

    struct Run {
        const char *what;
        const char *path;
        qint64 maxBytes;   // 0: a text fetch
    };
    const Run runs[] = {
        {"installer of 250 MiB", "/installer", ProgramUpdate::kInstallerLimit},
        {"1.5 GB streamed as an installer", "/huge", ProgramUpdate::kInstallerLimit},
        {"1.5 GB streamed as a firmware image", "/huge", kFirmwareImageLimit},
        {"1.5 GB streamed as a text file", "/huge", localfile::kTextFileLimit},
        {"1.5 GB announced as a text file", "/huge-announced", localfile::kTextFileLimit},
        {"1.5 GB streamed to a text fetch", "/huge", 0},
    };
    for (const Run &run : runs) {
        resetPeak();
        QElapsedTimer clock;
        clock.start();
        const QUrl url = server.url(QString::fromLatin1(run.path));
        // The time is read after the call: as an argument beside it, it may be read first.
        if (run.maxBytes == 0) {
            const auto result = web.fetchText(url);
            report(run.what, result, clock.elapsed());
            continue;
        }
        const auto result = web.downloadToFile(url, target, DownloadKind{run.maxBytes, {}});
        report(run.what, result, clock.elapsed());
    }
    return 0;
}
