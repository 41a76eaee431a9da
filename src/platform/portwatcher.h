#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Tells that a serial device came or went, so that a port list can follow
// the devices without a click. The events come as the system gives them,
// often several for one plug; whoever rescans lets a burst settle first.
// Window thread only.
class PortWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False when the system offered no way to watch; then no event ever
    // comes, and `errorText()` says why.
    bool watching() const { return m_errorText.isEmpty(); }
    QString errorText() const { return m_errorText; }

Q_SIGNALS:
    void portsChanged();

protected:
    void setUnavailable(const QString &why) { m_errorText = why; }

private:
    QString m_errorText;
};

// The watcher of the ports `comDeviceName()` names. With a COM port
// directory: its entries com1 to com99 and the devices their links lead to;
// an entry that comes, goes or leads elsewhere is a change, any other file
// in the directory is none. Without one, the system's serial devices: the
// tty devices udev adds and removes on Linux, the device-change message of
// the ports on Windows (seen only while the tool has a window).
std::unique_ptr<PortWatcher> makePortWatcher(const QString &comPortDirectory, QObject *parent = nullptr);

// The system's watcher, one per OS.
std::unique_ptr<PortWatcher> makeSystemPortWatcher(QObject *parent);
