// Replays a harness's inputs without libFuzzer, so the ordinary test suite
// runs every seed and every input that ever crashed through the same
// harness code. Arguments: directories, read recursively in name order;
// README files and names starting with "." are no inputs. An input that
// breaks a rule aborts the program, after its name was printed.

#include "fuzzsupport.h"
#include "support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace {

bool isInput(const QFileInfo &file)
{
    return file.isFile() && !file.fileName().startsWith(QLatin1Char('.'))
        && !file.fileName().startsWith(QLatin1String("README"));
}

} // namespace

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const QString directory = QString::fromLocal8Bit(argv[i]);
        if (!QFileInfo(directory).isDir()) {
            std::fprintf(stderr, "no input directory %s\n", argv[i]);
            return 1;
        }
        QStringList inputs;
        QDirIterator entries(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QFileInfo file(entries.next());
            if (isInput(file))
                inputs << file.filePath();
        }
        std::sort(inputs.begin(), inputs.end());
        for (const QString &input : std::as_const(inputs)) {
            std::printf("%s\n", qPrintable(QDir::toNativeSeparators(input)));
            std::fflush(stdout);
            const QByteArray bytes = readFile(input);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
            ++replayed;
        }
    }
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    std::printf("%d input(s) replayed\n", replayed);
    return 0;
}
