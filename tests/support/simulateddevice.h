#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The poll time of the tests' serial ports, in microseconds, 25 times the
// tool's default of 2: the echo windows (50 ms at connect, 100 ms at
// discovery) must outlast the delay of a simulator and a pseudo-terminal on
// a machine that runs many tests at once. A late echo makes the tool ask
// again and then take the second echo for the first byte of the frame: at
// 5 us (5 ms at connect) in a connect, at 20 us (40 ms at discovery) once in
// a discovery on a machine running 45 tests at once. The poll counts are the
// tool's own.
constexpr int kTestPollMicroseconds = 50;
// Where a test waits out the loader's counts behind an identity exchange
// that must still succeed: a tenth of the wait, for an echo window of
// 5 ms at connect in that exchange.
constexpr int kLoaderWaitPollMicroseconds = 5;
// Where the tool waits out a device that never answers, or never answers in
// full, no echo has to make a window: the shortest poll the settings allow
// lets its counted waits run out sooner, the counts the same.
constexpr int kSilencePollMicroseconds = 1;
// The pause from echo to frame of the tests' simulated devices, in ms.
constexpr int kTestFrameDelayMs = 60;

// One simulated device on a real pseudo-terminal: runs the project's device
// simulator as a process of its own, linked as `<directory>/com<N>`. The
// process is ended (by its PID, through QProcess) when the object goes.
class SimulatedDevice {
public:
    // `options` are the simulator's, e.g. {"--fw", "166"} or {"--silent"}.
    SimulatedDevice(QString directory, int com, QStringList options = {});
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice &) = delete;
    SimulatedDevice &operator=(const SimulatedDevice &) = delete;

    // Starts it and waits until its port can be opened; false with
    // `errorText()` when it did not come up.
    bool start();
    // A started device; one that did not come up says why in the test log
    // and reports `running()` false.
    static std::unique_ptr<SimulatedDevice> started(const QString &directory, int com, const QStringList &options = {});
    void stop();
    // True while the simulator process runs.
    bool running() const;
    QString linkPath() const;
    QString errorText() const { return m_error; }

    // The simulator executable, as CMake built it.
    static QString program();

private:
    QString m_directory;
    int m_com;
    QStringList m_options;
    QProcess m_process;
    QString m_error;
};
