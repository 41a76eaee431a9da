#pragma once

#include <QString>
#include <QStringList>

class QTextStream;
struct Session;

// How `flash --all` and `flash --watch` are called.
struct FlashStationCall {
    enum class Mode {
        All,    // every device the scan finds, then the end
        Watch,  // every device that appears, until SIGINT or SIGTERM
    };
    Mode mode = Mode::All;
    QString imageFile;
    // --data-dir and --settings, as each port's own run is to get them.
    QStringList commonArguments;
};

// `flash --all FILE` and `flash --watch FILE`: FILE is checked once, as
// `flash` checks it, before anything reaches a device; then each device gets
// a run of its own of `flash --port N FILE` (this same program, in a process
// of its own, so that the counted polls of one port never slow another),
// side by side; with --all each starts as soon as the scan has found its
// device, while the scan goes on. Their lines are printed as "COM n: <line>", standard error
// to standard error, and each device gets a summary line "COM n <serial>:
// Erfolgreich geflasht!" or "COM n <serial>: <why it failed>": with --all at
// the end, in COM order; with --watch as each run ends.
//
// --watch rescans about once a second, leaving out the ports whose run goes
// on, and flashes each serial number once. A device whose flash failed is
// tried again once it has gone from a scan and comes back (re-plugged);
// while it stays plugged in it is left alone. SIGINT or SIGTERM ends the
// station after the runs that go on; with --all they start no new run and
// wait for those that go on. The runs do not get the console's Ctrl+C.
//
// Exit code 0 when every device succeeded (with --watch: every one met,
// by its last run), 1 otherwise; with --all, no device found is 1 with a
// sentence on standard error.
int runFlashStation(Session &session, const FlashStationCall &call, QTextStream &out, QTextStream &err);
