#include "platform/portwatcher.h"

#include "platform/comportnames.h"
#include "platform/platformlog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMap>
#include <QSet>

namespace {

constexpr int kFirstCom = 1;
constexpr int kLastCom = 99;

// The ports of a COM port directory. Its entries are links as a rule: the
// directory changes when one is made or removed, the folder of a link's
// device when that device comes or goes (a pulled adapter leaves its link
// behind). Both folders are watched; a change counts only when the ports
// it leads to differ, so the tool's own files beside them count for nothing.
class DirectoryPortWatcher final : public PortWatcher {
public:
    DirectoryPortWatcher(const QString &directory, QObject *parent)
        : PortWatcher(parent)
        , m_directory(directory)
    {
        if (!m_watcher.addPath(directory)) {
            setUnavailable(QStringLiteral("cannot watch %1").arg(directory));
            qCWarning(lcPlatform) << "port watch:" << errorText();
            return;
        }
        m_ports = ports();
        watchDevices();
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &DirectoryPortWatcher::look);
    }

private:
    // For each COM number that has an entry: where it leads, and whether
    // something is there.
    using Ports = QMap<int, QString>;

    Ports ports() const
    {
        Ports found;
        for (int com = kFirstCom; com <= kLastCom; ++com) {
            const QFileInfo entry(comDeviceName(com, m_directory));
            if (entry.isSymLink())
                found.insert(com, entry.symLinkTarget() + QLatin1Char('\n') + entry.canonicalFilePath());
            else if (entry.exists())
                found.insert(com, entry.filePath());
        }
        return found;
    }

    void watchDevices()
    {
        QSet<QString> folders;
        for (int com = kFirstCom; com <= kLastCom; ++com) {
            const QFileInfo entry(comDeviceName(com, m_directory));
            if (!entry.isSymLink())
                continue;
            const QString folder = QFileInfo(entry.symLinkTarget()).absolutePath();
            if (folder != QFileInfo(m_directory).absoluteFilePath() && QFileInfo(folder).isDir())
                folders.insert(folder);
        }
        for (const QString &gone : m_deviceFolders - folders)
            m_watcher.removePath(gone);
        for (const QString &added : folders - m_deviceFolders) {
            if (!m_watcher.addPath(added))
                folders.remove(added);
        }
        m_deviceFolders = folders;
    }

    void look()
    {
        const Ports now = ports();
        watchDevices();
        if (now == m_ports)
            return;
        m_ports = now;
        Q_EMIT portsChanged();
    }

    QString m_directory;
    QFileSystemWatcher m_watcher;
    Ports m_ports;
    QSet<QString> m_deviceFolders;
};

} // namespace

std::unique_ptr<PortWatcher> makePortWatcher(const QString &comPortDirectory, QObject *parent)
{
    if (!comPortDirectory.isEmpty())
        return std::make_unique<DirectoryPortWatcher>(comPortDirectory, parent);
    return makeSystemPortWatcher(parent);
}
