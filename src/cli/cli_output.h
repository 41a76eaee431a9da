#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

class QTextStream;
struct ScannedPort;

// The output of a subcommand as a list of fields, printed either as its
// text lines "name=value" or, with --json, as one compact JSON object per
// record, so both forms always carry the same names and values.

struct OutputField {
    QString name;
    QString text;      // the value in the text form
    QJsonValue json;   // the value in the JSON form
};

// A text, the same in both forms.
OutputField textField(const QString &name, const QString &text);
// A whole number by its meaning, held as decimal text (as the identity's
// fields are): a JSON number, or null when the text holds none.
OutputField integerField(const QString &name, const QString &text);
// A decimal number by its meaning, held as text in `format` (as volts are
// shown): a JSON number, or null when the text holds none.
OutputField decimalField(const QString &name, const QString &text, const QLocale &format);
// A yes/no that the text form writes as 1 or 0: the number 1 or 0 in both.
OutputField bitField(const QString &name, bool set);

// The text form: one line "name=text" per field.
void printTextFields(const QList<OutputField> &fields, QTextStream &out);
// The JSON form: one object of the fields, and "com" when the call worked on
// a port. Its names come out in the JSON writer's order, not the text's.
QJsonObject jsonObjectOf(const QList<OutputField> &fields, std::optional<int> com);
// One object as one compact line. The values are escaped by the JSON
// writer, so a device's or a file's text cannot break the line.
void printJsonLine(const QJsonObject &object, QTextStream &out);

// Prints `fields` in the text form, or with `json` in the JSON form.
void printFields(const QList<OutputField> &fields, bool json, std::optional<int> com, QTextStream &out);

// A port-list line of the scan as a JSON object: "com", "device", "line",
// and for a device "firmware" and "serial".
QJsonObject jsonObjectOf(const ScannedPort &port);
