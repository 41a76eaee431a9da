#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The update information files: "/fwupdate/ZEL_KORVA_<hw>_<stage>.txt" (the
// device's firmware, read at connect and by the firmware update) and
// "/fwupdate/ZEL_KORVA.txt" (the tool itself). A body split at every comma:
// field 1 the newest version as a number, field 2 that version as text for
// the user, further fields ignored. Each reader applies its own rule to a
// missing number or a missing field 2.
namespace updateinformation {

struct UpdateInformation {
    std::optional<double> newest;          // field 1's leading number, nothing when it has none
    QString newestText;                    // field 1 exactly as offered (the installer's signature names it)
    std::optional<QString> versionText;    // field 2 verbatim, nothing without a comma
};

// `body` as the server sent it, one character per byte.
UpdateInformation parse(const QByteArray &body);

} // namespace updateinformation
