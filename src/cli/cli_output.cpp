/*
 * Builds fields that hold a text and a JSON value side by side, and prints a list of them in
 * either form. The builders settle the JSON type once, so the printers only pick a member and
 * never convert. The JSON path goes through an object first, then through the one function that
 * writes a line.
 */
#include "cli/cli_output.h"

#include "device/portscan.h"

#include <QJsonDocument>
#include <QTextStream>

OutputField textField(const QString &name, const QString &text)
{
    return {name, text, text};
}

OutputField integerField(const QString &name, const QString &text)
{
    bool ok = false;
    // The whole text must be a decimal number: "42" gives 42, while "" and "4x" give null. The
    // text form keeps the original in each case.
    const qlonglong value = text.toLongLong(&ok);
    return {name, text, ok ? QJsonValue(value) : QJsonValue(QJsonValue::Null)};
}

OutputField decimalField(const QString &name, const QString &text, const QLocale &format)
{
    bool ok = false;
    // The locale decides the decimal sign: with a German `format`, "12,5" gives 12.5.
    const double value = format.toDouble(text, &ok);
    return {name, text, ok ? QJsonValue(value) : QJsonValue(QJsonValue::Null)};
}

OutputField bitField(const QString &name, bool set)
{
    // An int, not the bool, so that JSON shows 1 and not true.
    const int value = set ? 1 : 0;
    return {name, QString::number(value), value};
}

void printTextFields(const QList<OutputField> &fields, QTextStream &out)
{
    for (const OutputField &field : fields)
        out << field.name << '=' << field.text << Qt::endl;
}

QJsonObject jsonObjectOf(const QList<OutputField> &fields, std::optional<int> com)
{
    QJsonObject object;
    // Tests for presence, not value, so a 0 would be written too. A field named "com" would
    // replace this entry, as insert() overwrites.
    if (com)
        object.insert(QStringLiteral("com"), *com);
    for (const OutputField &field : fields)
        object.insert(field.name, field.json);
    return object;
}

void printJsonLine(const QJsonObject &object, QTextStream &out)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << Qt::endl;
}

void printFields(const QList<OutputField> &fields, bool json, std::optional<int> com, QTextStream &out)
{
    if (json)
        printJsonLine(jsonObjectOf(fields, com), out);
    else
        printTextFields(fields, out);
}

QJsonObject jsonObjectOf(const ScannedPort &port)
{
    QJsonObject object{{QStringLiteral("com"), port.com},
                       {QStringLiteral("device"), port.isDevice()},
                       {QStringLiteral("line"), port.line}};
    // Other ports lack both names altogether, rather than carrying empty values.
    if (port.isDevice()) {
        object.insert(QStringLiteral("firmware"), port.firmware);
        object.insert(QStringLiteral("serial"), port.serialNumber);
    }
    return object;
}
