#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace devicesim {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal in the event loop, so
// that shutting down (removing the link) runs as ordinary code.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    // False when the handlers could not be installed.
    bool install();

Q_SIGNALS:
    void caught(int signalNumber);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace devicesim
