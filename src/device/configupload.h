#pragma once

#include "device/blocktransfer.h"
#include "device/deviceoperation.h"

#include <optional>

struct Session;

// "CONFIG-UPLOAD": loads a file, as a rule a display configuration image,
// into the device with the block transfer's configuration profile. The file
// is the one `eepromdirect` names (which is emptied at the start of every
// run, whatever its ending), or else the one the user chooses; its content
// is never looked at. The main window is disabled for the whole run, and
// every path ends in one ending that enables it again, shows "READY", closes
// the port and, unless the choice was cancelled, deletes "<serial>.tmp"
// (the caller then starts the countdown). The event list is brought into
// view when the port cannot be opened and before the file is loaded.
class ConfigUpload {
public:
    enum class Ending {
        Transferred,   // the run ended; `outcome` says how
        Cancelled,     // the file choice was cancelled
        Failed,        // the port or the file could not be had; the event list says why
    };
    struct Result {
        Ending ending = Ending::Failed;
        std::optional<TransferOutcome> outcome;
    };

    ConfigUpload(Session &session, DeviceOperationReports reports);

    // The window's entry: the COM number of port-list line `selectedLine`.
    Result runOnLine(int selectedLine);
    Result run(int com);

private:
    Result runOn(std::optional<int> com);
    void ending(bool cancelled);

    Session &m_session;
    DeviceOperationReports m_reports;
};
