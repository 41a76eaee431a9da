#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The command line as its readers see it: the help pages, the manual page
// and the shell completion. All are made from one value that
// commandLineDocs() builds from the table of subcommands and options the
// parser works from, so none of them can tell of a word or an option the
// parser would refuse.

struct CliOptionDoc {
    QString name;          // without the dashes
    QString shortName;     // one letter, or empty
    QString valueName;     // empty: a switch; "A|B": one of the words
    QString description;
};

struct CliCommandDoc {
    QStringList words;
    int arguments = 0;     // after the words
    // What follows the words; its further lines continue the first.
    QString synopsis;
    // Its lines; an entry that shares the next one's has that one's here.
    QString description;
    QList<CliOptionDoc> options;   // its own, in the table's order
    QStringList argumentWords = {};   // what an argument may be; none: a file
};

struct CliDocs {
    QString program;
    QString version;
    QString usage;                         // as `--help` prints it
    QList<CliOptionDoc> generalOptions;    // taken by every call
    QList<CliOptionDoc> options;           // every subcommand's, in the table's order
    QList<CliCommandDoc> commands;
    QList<std::pair<QString, QString>> environment;   // variable, what it holds
    QList<std::pair<int, QString>> exitCodes;
};

// The command line's own description; made in cli.cpp beside its table.
CliDocs commandLineDocs();

// "-h, --help", "--port N": an option as a usage shows it.
QString optionUsage(const CliOptionDoc &option);

// One entry of a usage list: `left` (its further lines as they are) with the
// description in a second column beside a single short line, else below it.
QString usageEntry(const QStringList &left, QStringList description);

// The help for the subcommands whose words start with `words` (the whole
// usage for none): their synopsis, description and options. Nothing when no
// subcommand starts so.
std::optional<QString> commandHelp(const CliDocs &docs, const QStringList &words);

// "<program> <version>".
QString versionText(const CliDocs &docs);

// The manual page in roff (man macros, UTF-8).
QString manPage(const CliDocs &docs);

// A bash completion of the subcommands' words, their options and the values
// it can know: directories, files, the words of an "A|B" value.
QString bashCompletion(const CliDocs &docs);

// `text` as roff takes it literally: backslashes and hyphens escaped, and a
// line that would start with a control character ('.' or '\'') guarded.
QString roffEscaped(const QString &text);
