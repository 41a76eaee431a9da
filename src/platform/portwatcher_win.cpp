#include "platform/portwatcher.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

#include <dbt.h>

namespace {

// The system tells every top-level window of a serial port that arrived or
// was removed with WM_DEVICECHANGE, without a registration; the tool's
// windows are Qt's, so the message is read from Qt's native event filter.
class DeviceChangePortWatcher final : public PortWatcher, public QAbstractNativeEventFilter {
public:
    explicit DeviceChangePortWatcher(QObject *parent)
        : PortWatcher(parent)
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->installNativeEventFilter(this);
        else
            setUnavailable(QStringLiteral("no application to take the device-change message"));
    }

    ~DeviceChangePortWatcher() override
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != WM_DEVICECHANGE || (msg->wParam != DBT_DEVICEARRIVAL && msg->wParam != DBT_DEVICEREMOVECOMPLETE))
            return false;
        const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(msg->lParam);
        if (header && header->dbch_devicetype == DBT_DEVTYP_PORT)
            Q_EMIT portsChanged();
        return false;   // the other windows want it too
    }
};

} // namespace

std::unique_ptr<PortWatcher> makeSystemPortWatcher(QObject *parent)
{
    return std::make_unique<DeviceChangePortWatcher>(parent);
}
