/*
 * Turns one CliDocs value into text for three readers: help on a terminal, a manual page in roff
 * and a bash completion script. The functions build and return strings; they keep no state and
 * write nothing themselves. Help is laid out in two columns by usageEntry(), the manual page
 * passes plain text through roffEscaped(), and the completion puts its word lists through
 * shellQuoted(). An option's spelling is built once for help, in optionUsage(), and once for roff,
 * in roffOption(), and the two have to stay alike.
 */
#include "cli/clidocs.h"

#include <algorithm>

namespace {

// A description starts in this column, beside a left part short enough to
// leave a space before it, else on the line below.
constexpr int kDescriptionColumn = 23;

// Gives no lines for an empty text, where split() alone would give one empty line; callers rely on
// this in their isEmpty() checks.
QStringList linesOf(const QString &text)
{
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// "<program> <words> <synopsis>", its further lines aligned under the
// synopsis's first.
QStringList synopsisLines(const QString &lead, const CliCommandDoc &command)
{
    // The lead counts towards the width, so further lines clear it as well. With the lead "Aufruf:
    // p " (10 characters) and the words "a b" (3), the synopsis starts after 14 characters and
    // later lines get 14 blanks.
    const QString words = lead + command.words.join(QLatin1Char(' '));
    QStringList lines = linesOf(command.synopsis);
    if (lines.isEmpty())
        return {words};
    lines.first() = words + QLatin1Char(' ') + lines.first();
    for (qsizetype i = 1; i < lines.size(); ++i)
        lines[i] = QString(words.size() + 1, QLatin1Char(' ')) + lines[i];
    return lines;
}

// Compares whole words, so "por" is no start of "port". An empty start matches any list.
bool startsWith(const QStringList &list, const QStringList &start)
{
    return list.size() >= start.size() && list.mid(0, start.size()) == start;
}

// The text ends in a newline, so joining several blocks with one more newline in commandHelp()
// leaves an empty line between them.
QString commandBlock(const CliDocs &docs, const CliCommandDoc &command)
{
    QString text = synopsisLines(QStringLiteral("Aufruf: %1 ").arg(docs.program), command).join(QLatin1Char('\n'));
    text += QLatin1Char('\n');
    if (!command.description.isEmpty())
        text += command.description + QLatin1Char('\n');
    text += QStringLiteral("\nOptionen:\n");
    for (const QList<CliOptionDoc> *options : {&command.options, &docs.generalOptions}) {
        for (const CliOptionDoc &option : *options)
            text += usageEntry({QStringLiteral("  ") + optionUsage(option)}, linesOf(option.description));
    }
    return text;
}

// --- roff -------------------------------------------------------------------

QString bold(const QString &text)
{
    // The font changes stay outside roffEscaped(), which would turn their backslashes into printed
    // ones. \fR goes back to roman and not to the font before, so such pieces are set side by
    // side, not nested.
    return QStringLiteral("\\fB") + roffEscaped(text) + QStringLiteral("\\fR");
}

QString italic(const QString &text)
{
    return QStringLiteral("\\fI") + roffEscaped(text) + QStringLiteral("\\fR");
}

QString roffOption(const CliOptionDoc &option)
{
    QString text;
    if (!option.shortName.isEmpty())
        text = bold(QStringLiteral("-") + option.shortName) + QStringLiteral(", ");
    text += bold(QStringLiteral("--") + option.name);
    if (!option.valueName.isEmpty())
        text += QLatin1Char(' ') + italic(option.valueName);
    return text;
}

// A tagged paragraph: the tag line, then the text's lines.
QString taggedParagraph(const QString &tag, const QString &text)
{
    // The tag arrives as finished roff and must be a single line, since .TP takes just the next
    // line as its tag. The text arrives plain and is escaped here; escaping it earlier too would
    // print the backslashes.
    QString roff = QStringLiteral(".TP\n") + tag + QLatin1Char('\n');
    for (const QString &line : linesOf(text))
        roff += roffEscaped(line) + QLatin1Char('\n');
    return roff;
}

// --- bash -------------------------------------------------------------------

QString shellQuoted(const QString &text)
{
    // Bash expands nothing inside single quotes, so the quote itself is what needs care: close the
    // string, add an escaped quote, open it again. The word it's becomes 'it'\''s'.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QStringList optionNames(const QList<CliOptionDoc> &options)
{
    QStringList names;
    for (const CliOptionDoc &option : options) {
        if (!option.shortName.isEmpty())
            names << QStringLiteral("-") + option.shortName;
        names << QStringLiteral("--") + option.name;
    }
    return names;
}

// What the completion offers for an option's value: directories for a DIR,
// files for a DATEI, the words of "A|B"; nothing it cannot know.
QString valueCompletion(const CliOptionDoc &option)
{
    // The result is a bash command for one case branch of the script; for an empty one
    // bashCompletion() writes no branch. compopt marks the words as file names, so that readline
    // adds a slash to directories, and its errors are dropped so they cannot disturb the line
    // being typed.
    if (option.valueName == QLatin1String("DIR"))
        return QStringLiteral("compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\"))");
    if (option.valueName == QLatin1String("DATEI"))
        return QStringLiteral("compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))");
    if (option.valueName.contains(QLatin1Char('|'))) {
        const QString words = option.valueName.split(QLatin1Char('|')).join(QLatin1Char(' '));
        return QStringLiteral("COMPREPLY=($(compgen -W %1 -- \"$cur\"))").arg(shellQuoted(words));
    }
    return {};
}

} // namespace

QString optionUsage(const CliOptionDoc &option)
{
    QString words;
    if (!option.shortName.isEmpty())
        words = QStringLiteral("-%1, ").arg(option.shortName);
    words += QStringLiteral("--") + option.name;
    if (!option.valueName.isEmpty())
        words += QLatin1Char(' ') + option.valueName;
    return words;
}

QString usageEntry(const QStringList &left, QStringList description)
{
    QStringList lines = left;
    // The strict comparison keeps at least one blank between the columns: a left part of 22
    // characters is padded to 23, one of 23 sends the description to the next line. takeFirst()
    // shortens the by-value copy, so the loop below sees just the lines still to print.
    if (!description.isEmpty() && lines.size() == 1 && lines.first().size() < kDescriptionColumn)
        lines.first() = lines.first().leftJustified(kDescriptionColumn) + description.takeFirst();
    const QString indent(kDescriptionColumn, QLatin1Char(' '));
    for (const QString &line : std::as_const(description))
        lines.append(indent + line);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

std::optional<QString> commandHelp(const CliDocs &docs, const QStringList &words)
{
    // Empty words must be caught here: as a start they would match every subcommand in the second
    // loop and return all the blocks.
    if (words.isEmpty())
        return docs.usage;
    // The words of one subcommand, perhaps with its arguments after them.
    for (const CliCommandDoc &command : docs.commands) {
        // The subcommand is looked for at the start of what was typed, so "a b file" finds "a b".
        // The first match in the table's order wins.
        if (startsWith(words, command.words))
            return commandBlock(docs, command);
    }
    // The first words of several.
    QStringList blocks;
    // The test now runs the other way: "a" finds both "a b" and "a c". Full matches have returned
    // above, so what is gathered here has more words than were typed.
    for (const CliCommandDoc &command : docs.commands) {
        if (startsWith(command.words, words))
            blocks << commandBlock(docs, command);
    }
    if (blocks.isEmpty())
        return std::nullopt;
    return blocks.join(QLatin1Char('\n'));
}

QString versionText(const CliDocs &docs)
{
    return docs.program + QLatin1Char(' ') + docs.version;
}

QString roffEscaped(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    // A single pass keeps the backslashes added here from being escaped again. The text a-b\c
    // becomes a\-b\ec.
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\e");
        else if (c == QLatin1Char('-'))
            escaped += QStringLiteral("\\-");
        else
            escaped += c;
    }
    // A control character starts a request only at the start of a line; "\&"
    // before it prints nothing and keeps the line text.
    QStringList lines = escaped.split(QLatin1Char('\n'));
    // The loop above leaves '.' and the quote unchanged, so the escaped lines still show which of
    // them start with a control character: ".br" becomes "\&.br".
    for (QString &line : lines) {
        if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
            line.prepend(QStringLiteral("\\&"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString manPage(const CliDocs &docs)
{
    // The coding tag has to stand in the first two lines for preconv to find it; without it the
    // umlauts below may be read in another encoding.
    QString roff = QStringLiteral(".\\\" -*- coding: UTF-8 -*-\n");
    // Both values go into one arg() call, so a "%2" inside the first would not be taken for a
    // placeholder. The empty third field of .TH is the date, so the page does not change with the
    // day it is built.
    roff += QStringLiteral(".TH %1 1 \"\" \"%2\" \"ZEL_KORVA\"\n")
                .arg(roffEscaped(docs.program.toUpper()), roffEscaped(versionText(docs)));

    roff += QStringLiteral(".SH NAME\n%1 \\- %2\n")
                .arg(roffEscaped(docs.program), roffEscaped(QStringLiteral("das ZEL_KORVA-Service-Werkzeug auf der Kommandozeile")));

    roff += QStringLiteral(".SH ÜBERSICHT\n");
    QString call = bold(docs.program);
    for (const CliOptionDoc &option : docs.generalOptions) {
        if (!option.valueName.isEmpty())
            call += QStringLiteral(" [") + roffOption(option) + QLatin1Char(']');
    }
    roff += call + QLatin1Char(' ') + italic(QStringLiteral("BEFEHL")) + QStringLiteral(" [")
            + italic(QStringLiteral("OPTIONEN")) + QStringLiteral("]\n");
    for (const CliOptionDoc &option : docs.generalOptions) {
        if (option.valueName.isEmpty())
            roff += QStringLiteral(".br\n") + bold(docs.program) + QLatin1Char(' ') + roffOption(option) + QLatin1Char('\n');
    }

    roff += QStringLiteral(".SH BESCHREIBUNG\n");
    roff += roffEscaped(QStringLiteral(
                "%1 führt die Abläufe des Fensters ohne Fenster aus, für Skripte und die Fertigung. "
                "Optionen stehen vor oder nach dem Befehl, auch als --name=Wert; jeder Befehl nimmt nur "
                "seine eigenen. Ein fehlerhafter Aufruf gibt die Übersicht auf der Standardfehlerausgabe "
                "aus.")
                            .arg(docs.program))
            + QLatin1Char('\n');

    roff += QStringLiteral(".SH BEFEHLE\n");
    for (const CliCommandDoc &command : docs.commands) {
        QString tag = bold(command.words.join(QLatin1Char(' ')));
        const QStringList synopsis = linesOf(command.synopsis);
        // The tag must stay on one line, so a longer synopsis is trimmed and joined: "[X]" and "
        // [Y]" become "[X] [Y]".
        if (!synopsis.isEmpty()) {
            QStringList parts;
            for (const QString &line : synopsis)
                parts << line.trimmed();
            tag += QLatin1Char(' ') + roffEscaped(parts.join(QLatin1Char(' ')));
        }
        roff += taggedParagraph(tag, command.description);
    }

    roff += QStringLiteral(".SH OPTIONEN\n");
    for (const CliOptionDoc &option : docs.generalOptions)
        roff += taggedParagraph(roffOption(option), option.description);
    // Which subcommands take an option is found by looking for its long name in their own lists.
    // One taken by "a b" and "a c" gets " (a b, a c)" after its description; entries sharing the
    // same words are named once.
    for (const CliOptionDoc &option : docs.options) {
        QStringList takers;
        for (const CliCommandDoc &command : docs.commands) {
            const bool takes = std::any_of(command.options.cbegin(), command.options.cend(),
                                           [&](const CliOptionDoc &own) { return own.name == option.name; });
            if (takes)
                takers << command.words.join(QLatin1Char(' '));
        }
        takers.removeDuplicates();
        QString text = option.description;
        if (!takers.isEmpty())
            text += QStringLiteral(" (%1)").arg(takers.join(QStringLiteral(", ")));
        roff += taggedParagraph(roffOption(option), text);
    }

    if (!docs.environment.isEmpty()) {
        roff += QStringLiteral(".SH UMGEBUNG\n");
        for (const auto &[variable, meaning] : docs.environment)
            roff += taggedParagraph(bold(variable), meaning);
    }

    roff += QStringLiteral(".SH EXIT\\-STATUS\n");
    for (const auto &[code, meaning] : docs.exitCodes)
        roff += taggedParagraph(bold(QString::number(code)), meaning);
    return roff;
}

QString bashCompletion(const CliDocs &docs)
{
    const QString function = QLatin1Char('_') + QString(docs.program).replace(QLatin1Char('-'), QLatin1Char('_'));
    QStringList valued;
    QString valueCases;
    // An option with a value goes into valued even if nothing is known to complete it. The script
    // then offers nothing after it, where a missing entry would let it offer subcommands or files
    // in the value's place.
    for (const QList<CliOptionDoc> *options : {&docs.generalOptions, &docs.options}) {
        for (const CliOptionDoc &option : *options) {
            if (option.valueName.isEmpty())
                continue;
            valued << QStringLiteral("--") + option.name;
            if (const QString completion = valueCompletion(option); !completion.isEmpty())
                valueCases += QStringLiteral("        --%1) %2 ;;\n").arg(option.name, completion);
        }
    }

    // The word that may follow each start of a subcommand's words.
    QStringList firstWords;
    // A list of pairs keeps the table's order. The subcommands "a b", "a c" and "a b d" leave "a"
    // followed by b and c, and "a b" followed by d, while "a" itself goes into firstWords.
    QList<std::pair<QString, QStringList>> nextWords;
    QString commandOptions;
    QString commandArguments;
    QString argumentWords;
    for (const CliCommandDoc &command : docs.commands) {
        for (qsizetype typed = 0; typed < command.words.size(); ++typed) {
            const QString word = command.words.at(typed);
            if (typed == 0) {
                if (!firstWords.contains(word))
                    firstWords << word;
                continue;
            }
            const QString start = command.words.mid(0, typed).join(QLatin1Char(' '));
            auto entry = std::find_if(nextWords.begin(), nextWords.end(),
                                      [&](const auto &next) { return next.first == start; });
            // The new pair's iterator must be taken from insert(), as the old end is no longer
            // valid once the list has grown.
            if (entry == nextWords.end())
                entry = nextWords.insert(nextWords.end(), {start, {}});
            if (!entry->second.contains(word))
                entry->second << word;
        }
        // The rows fill bash associative arrays keyed by the subcommand's words joined with
        // blanks. The script joins the typed words in the same way, so the two must stay alike.
        const QString key = shellQuoted(command.words.join(QLatin1Char(' ')));
        commandOptions += QStringLiteral("        [%1]=%2\n").arg(key, shellQuoted(optionNames(command.options).join(QLatin1Char(' '))));
        commandArguments += QStringLiteral("        [%1]=%2\n").arg(key).arg(command.arguments);
        // A row is written just when words are known, because the script tests whether the key is
        // set and completes file names if not.
        if (!command.argumentWords.isEmpty())
            argumentWords += QStringLiteral("        [%1]=%2\n").arg(key, shellQuoted(command.argumentWords.join(QLatin1Char(' '))));
    }
    QString next;
    for (const auto &[start, words] : std::as_const(nextWords))
        next += QStringLiteral("        [%1]=%2\n").arg(shellQuoted(start), shellQuoted(words.join(QLatin1Char(' '))));

    // Placeholders are numbered by the arguments of the arg() call below, so %10 may stand before
    // %9. Bash can split "--port=8" into "--port", "=" and "8", hence the tests for a lone "=". An
    // option is searched in valued between blanks, which is why the call pads that list at both
    // ends. IFS starts with a blank so that "${words[*]}" builds keys like the table's. After the
    // search n is the subcommand's word count: for "a b x" with the command "a b" and one
    // argument, 3 - 2 >= 1, so nothing more is offered.
    QString script = QStringLiteral(
        "# bash completion for %1: its subcommands, their options and the values\n"
        "# it can know. Made from the command line's own table.\n"
        "%2()\n"
        "{\n"
        "    local IFS=$' \\t\\n'\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local valued=%3\n"
        "    local general=%4\n"
        "    local first=%5\n"
        "    local -A next=(\n%6    )\n"
        "    local -A options=(\n%7    )\n"
        "    local -A arguments=(\n%8    )\n"
        "    local -A argumentWords=(\n%10    )\n"
        "    COMPREPLY=()\n"
        "\n"
        "    # A value: the word after its option, or after the \"=\" that follows it.\n"
        "    local option=$prev\n"
        "    if [[ $cur == = ]]; then\n"
        "        cur=\n"
        "    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then\n"
        "        option=${COMP_WORDS[COMP_CWORD-2]}\n"
        "    fi\n"
        "    if [[ $valued == *\" $option \"* ]]; then\n"
        "        case $option in\n"
        "%9"
        "        esac\n"
        "        return 0\n"
        "    fi\n"
        "\n"
        "    # The words so far, without the options and their values.\n"
        "    local -a words=()\n"
        "    local i=1 word\n"
        "    while ((i < COMP_CWORD)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        if [[ $word == -* ]]; then\n"
        "            if [[ $valued == *\" $word \"* ]]; then\n"
        "                if [[ ${COMP_WORDS[i+1]} == = ]]; then ((i += 2)); else ((i += 1)); fi\n"
        "            fi\n"
        "        elif [[ $word != = ]]; then\n"
        "            words+=(\"$word\")\n"
        "        fi\n"
        "        ((i += 1))\n"
        "    done\n"
        "\n"
        "    # The subcommand: the longest start of the words that is one.\n"
        "    local command= key n\n"
        "    for ((n = ${#words[@]}; n > 0; n--)); do\n"
        "        key=\"${words[*]:0:n}\"\n"
        "        if [[ -n ${options[$key]+set} ]]; then\n"
        "            command=$key\n"
        "            break\n"
        "        fi\n"
        "    done\n"
        "    if [[ -z $command ]]; then\n"
        "        if [[ $cur == -* ]]; then\n"
        "            COMPREPLY=($(compgen -W \"$general\" -- \"$cur\"))\n"
        "        elif ((${#words[@]} == 0)); then\n"
        "            COMPREPLY=($(compgen -W \"$first\" -- \"$cur\"))\n"
        "        else\n"
        "            key=\"${words[*]}\"\n"
        "            COMPREPLY=($(compgen -W \"${next[$key]}\" -- \"$cur\"))\n"
        "        fi\n"
        "        return 0\n"
        "    fi\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"${options[$command]} $general\" -- \"$cur\"))\n"
        "    elif ((${#words[@]} - n >= ${arguments[$command]})); then\n"
        "        return 0\n"
        "    elif [[ -n ${argumentWords[$command]+set} ]]; then\n"
        "        COMPREPLY=($(compgen -W \"${argumentWords[$command]}\" -- \"$cur\"))\n"
        "    else\n"
        "        compopt -o filenames 2>/dev/null\n"
        "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "    fi\n"
        "    return 0\n"
        "}\n"
        "complete -F %2 %1\n");
    // One arg() for all: a value holding "%1" must stay as it is.
    return script.arg(docs.program, function, shellQuoted(QLatin1Char(' ') + valued.join(QLatin1Char(' ')) + QLatin1Char(' ')),
                      shellQuoted(optionNames(docs.generalOptions).join(QLatin1Char(' '))),
                      shellQuoted(firstWords.join(QLatin1Char(' '))), next, commandOptions, commandArguments, valueCases,
                      argumentWords);
}
