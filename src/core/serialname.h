#pragma once

#include <QString>

#include <optional>

// The serial number text names the device's files in the program directory
// ("<serial>.eep", "<serial>.tmp") and its firmware file on the update
// server ("/fwupdate/<serial>"). A text typed by a user or given on the
// command line becomes that text only when it names a file and nothing else,
// on every platform the tool runs on.
namespace serialname {

// Nothing when `text` may become the serial number text, else a sentence
// that says why not. Refused: path characters (/ \ :), control characters
// and "..", an empty or blank text, a text of dots only, a trailing dot or
// blank (Windows drops them, so "x." would name the file "x"), and the
// Windows device names CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 in
// any case, with or without an extension ("con.txt", "Com3.eep").
std::optional<QString> unfitText(const QString &text);

enum class SerialFile {
    Image,    // "<serial>.eep": the image the device reported at connect
    Upload,   // "<serial>.tmp": the image the configuration window made
};

// The file name of `kind` for the serial number text `serial`, which the
// caller has checked with unfitText.
QString fileName(const QString &serial, SerialFile kind);

} // namespace serialname
