// Writes the manual page and the bash completion of zelkorva-cli, for the
// build: zelkorva-cli-docs MANPAGE COMPLETION.
#include "cli/clidocs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace {

bool writeText(const QString &path, const QString &text)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // QSaveFile remembers a failed write and makes commit() return false, so the result is not
    // checked here. The target keeps its former content until commit() replaces it.
    file.write(text.toUtf8());
    return file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("Aufruf: zelkorva-cli-docs MANPAGE COMPLETION\n", stderr);
        return 2;
    }
    const CliDocs docs = commandLineDocs();
    // Both texts are built before the first is written. The first failure ends the run, so the
    // manual page may be new while the completion is not.
    for (const auto &[path, text] : {std::pair{arguments.at(1), manPage(docs)}, std::pair{arguments.at(2), bashCompletion(docs)}}) {
        if (!writeText(path, text)) {
            std::fprintf(stderr, "%s: nicht geschrieben\n", qPrintable(QDir::toNativeSeparators(path)));
            return 1;
        }
    }
    return 0;
}
