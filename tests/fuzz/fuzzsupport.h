#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every harness shares: the libFuzzer entry points, the input bound,
// a check that turns a broken rule into a crash, and the quiet, app-wide
// set-up. The same harness source runs under libFuzzer (clang) and in the
// replay test of the ordinary suite (any compiler).

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzzsupport {

// Larger inputs are skipped: every format here is a few kilobytes at most,
// and the size limits of what arrives are checked before these parsers run.
constexpr size_t kMaxInputBytes = 64 * 1024;

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// A rule that must hold for every input; a broken one aborts, which
// libFuzzer records as a crash and the replay test as a failure.
inline void check(bool holds, const char *rule)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", rule);
    std::fflush(stderr);
    std::abort();
}

// The tool's own log lines would drown libFuzzer's; Qt's warnings stay.
inline void quietLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("zelkorva.*=false"));
}

// For harnesses whose code needs an application object (sockets, timers).
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "zelkorva-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// A private directory for the files a harness hands to a reading function;
// removed when the process ends normally.
inline const QTemporaryDir &scratchDirectory()
{
    static QTemporaryDir directory;
    check(directory.isValid(), "scratch directory created");
    return directory;
}

} // namespace fuzzsupport
