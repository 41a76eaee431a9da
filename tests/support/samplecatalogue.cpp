/*
 * Finds the sample catalogue at a path fixed at build time and copies its files one by one.
 */
#include "samplecatalogue.h"

#include <QDir>
#include <QFile>

namespace samplecatalogue {

QString directory()
{
    return QStringLiteral(ZELKORVA_CATALOGUE_DATA);
}

bool copyInto(const QString &programDirectory)
{
    const QDir source(directory());
    for (const QString &name : source.entryList({QStringLiteral("*.inc"), QStringLiteral("*.txt")}, QDir::Files)) {
        // QFile::copy does not overwrite, so a name already present gives false.
        if (!QFile::copy(source.filePath(name), QDir(programDirectory).filePath(name)))
            return false;
    }
    return true;
}

} // namespace samplecatalogue
