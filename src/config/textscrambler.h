#pragma once

#include <QString>

// The vehicle files arrive scrambled: each byte of the text XORed with the
// catalogue key. Texts here hold one character per byte (codes 0 to 255), and
// any code may occur, 0x00 and CR LF included, so nothing splits or ends a
// text before it is unscrambled.

// The file's bytes without its last two, one character per byte. A file that
// is missing or holds fewer than two bytes gives the empty text, as the
// vehicle files are optional. One that cannot be read, is no regular file or
// is larger than localfile::kTextFileLimit also gives the empty text, and
// `refusal`, when given, says why (it stays empty otherwise).
QString txt_ReadAll(const QString &path, QString *refusal = nullptr);

// Repeating-key XOR: character i is XORed with password character
// i mod password length. Its own inverse, so the same call scrambles a plain
// text. An empty password leaves the text as it is; the catalogue refuses an
// empty key before it gets here.
QString CodeDecode(QString text, QString password);

// A maker's vehicle file from its plain text, and back: the file holds the
// scrambled text followed by CR LF. Both read at most
// localfile::kTextFileLimit, replace `outputPath` whole (never through a
// link, and only once every byte is written) and return an empty string, or
// a sentence that says why they could not.
QString scrambleVehicleFile(const QString &plainPath, const QString &outputPath, const QString &key);
QString unscrambleVehicleFile(const QString &scrambledPath, const QString &outputPath, const QString &key);
