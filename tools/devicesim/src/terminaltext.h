#pragma once

#include <QByteArray>

namespace devicesim::terminaltext {

inline constexpr char kLineEnd = '\r';
inline constexpr char kPrompt[] = "ZK> ";
// The dump is the first 64 lines of the flood text.
inline constexpr qint64 kDumpSize = 4096;
inline constexpr int kFloodLineSize = 64;

// "ZEL_KORVA FW V<version>" and CR LF.
QByteArray versionLine(qint16 firmwareVersion);

// Bytes [offset, offset + count) of the flood text: lines of 64 bytes,
// numbered from 1; line k is k as six digits (modulo 10^6), a blank, the 55
// characters c(k - 1), c(k) .. c(k + 53) and CR LF, where c(i) is character
// i modulo 62 of "A..Za..z0..9".
QByteArray flood(qint64 offset, qint64 count);

} // namespace devicesim::terminaltext
