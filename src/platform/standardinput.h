#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

// Standard input, read in the event loop and handed over line by line, for
// commands that take input while they run. A line is the bytes before an LF
// (the LF dropped, nothing else changed); what follows the last LF comes as
// a last line at the end. Input never blocks the event loop.
class StandardInput : public QObject {
    Q_OBJECT
public:
    explicit StandardInput(QObject *parent = nullptr);
    ~StandardInput() override;

    // Starts reading; lines and the end arrive from the event loop.
    void start();

Q_SIGNALS:
    void lineArrived(const QByteArray &line);
    // End of input, or a read that failed; comes once, after the last line.
    void ended();

private:
    // Waits for input and hands it to take() and finish() from the event
    // loop; going away, it stops waiting.
    class Reader {
    public:
        virtual ~Reader() = default;
    };
    // The platform's reader and its start, in the platform's own file.
    class PlatformReader;
    std::unique_ptr<Reader> startReader();

    // The most one read takes.
    static constexpr qsizetype kReadBytes = 64 * 1024;

    void take(const QByteArray &bytes);
    void finish();

    std::unique_ptr<Reader> m_reader;
    QByteArray m_partial;
    bool m_ended = false;
};
