#pragma once

#include <QObject>
#include <QTimer>

// Turns SIGINT and SIGTERM (Ctrl+C, a service manager's stop) into a Qt
// signal in the event loop, so a long-running command ends through its
// ordinary ending. The handler only sets a flag; a short timer looks at it,
// which works alike wherever the C signal functions exist.
class StopRequest : public QObject {
    Q_OBJECT
public:
    explicit StopRequest(QObject *parent = nullptr);
    ~StopRequest() override;

    // Until the object goes, the two signals no longer end the process.
    void install();

    // Whether a signal came since the last install(); stays true. Safe from
    // any thread and without an event loop, so work that blocks (a mail)
    // can ask it and stop.
    static bool wasRequested();

Q_SIGNALS:
    void requested();

private:
    void look();

    QTimer m_timer;
};
