// A port that exists but that this user may not open: the scan gives it no
// line and names it, with the group that may open it, once afterwards.
#include "device/portscan.h"
#include "platform/serialport.h"
#include "recordedreports.h"

#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <unistd.h>

class PortAccessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedPortIsNamedWithItsGroup()
    {
        if (::geteuid() == 0)
            QSKIP("root passes every permission check; run as an ordinary user");
        QTemporaryDir ports;
        QVERIFY(ports.isValid());
        QFile device(ports.filePath(QStringLiteral("com4")));
        QVERIFY(device.open(QIODevice::WriteOnly));
        device.close();
        QVERIFY(device.setPermissions({}));

        SerialPort port(SerialPortOptions{ports.path(), 2});
        RecordedReports window;
        QStringList comNumbers;
        const PortScanResult result = scanPorts(port, comNumbers, window, window, window);
        QVERIFY(window.portLines.isEmpty());
        QVERIFY(comNumbers.isEmpty());
        QCOMPARE(result.refusedDevices, QStringList{device.fileName()});

        const QString group = QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name);
        const QString hint = accessHint(result);
        QVERIFY2(hint.contains(device.fileName()), qPrintable(hint));
        QVERIFY2(hint.contains(group), qPrintable(hint));
    }
};

QTEST_GUILESS_MAIN(PortAccessTest)
#include "tst_portaccess.moc"
