/*
 * Builds the names of COM ports on Windows; the questions about groups, rights and missing files
 * get fixed neutral answers here.
 */
#include "platform/comportnames.h"

#include <QDir>

QString comDeviceName(int com, const QString &comPortDirectory)
{
    if (com < 1 || com > 99)
        return {};
    // A configured directory replaces the system names altogether.
    if (!comPortDirectory.isEmpty())
        return QDir(comPortDirectory).filePath(QStringLiteral("com%1").arg(com));
    return QStringLiteral("COM%1").arg(com);
}

QString serialAccessGroup(const QString &)
{
    return {};
}

bool mayOpenDevice(const QString &)
{
    return true;
}

QString missingDeviceText(const QString &)
{
    // The serial library asks the system for each name itself.
    return {};
}
