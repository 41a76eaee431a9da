#include "platform/portwatcher.h"

#include "platform/platformlog.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

namespace {

// Most events taken in one wake-up: a flood of them must not hold the
// window thread; the rest wake it again.
constexpr int kEventsPerWake = 64;

// udev's own events for the tty devices: they come once udev has made the
// device node (and its links), so a scan after them finds it.
class UdevPortWatcher final : public PortWatcher {
public:
    explicit UdevPortWatcher(QObject *parent)
        : PortWatcher(parent)
        , m_udev(udev_new())
    {
        if (!m_udev) {
            fail(QStringLiteral("no udev context"));
            return;
        }
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor) {
            fail(QStringLiteral("no udev monitor"));
            return;
        }
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0
            || udev_monitor_enable_receiving(m_monitor) < 0) {
            fail(QStringLiteral("the udev monitor does not receive"));
            return;
        }
        // The monitor's socket does not block: receiving ends with what waits.
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &UdevPortWatcher::takeEvents);
    }

    ~UdevPortWatcher() override
    {
        delete m_notifier;
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
    }

private:
    void fail(const QString &why)
    {
        setUnavailable(why);
        qCWarning(lcPlatform) << "port watch:" << why;
    }

    void takeEvents()
    {
        bool changed = false;
        for (int taken = 0; taken < kEventsPerWake; ++taken) {
            udev_device *device = udev_monitor_receive_device(m_monitor);
            if (!device)
                break;
            // "change" and the like leave the set of ports as it was.
            const char *action = udev_device_get_action(device);
            if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
                changed = true;
            udev_device_unref(device);
        }
        if (changed)
            Q_EMIT portsChanged();
    }

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace

std::unique_ptr<PortWatcher> makeSystemPortWatcher(QObject *parent)
{
    return std::make_unique<UdevPortWatcher>(parent);
}
