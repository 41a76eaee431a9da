/*
 * Turns the command line into one ParsedOptions result: filled-in settings, a help text, or a
 * single error message. Single values are read and range checked first; combinations in which one
 * option would be ignored are refused after that, and the mode is chosen between the two groups of
 * conflict checks. The first problem found ends the parse, so on an error the settings may be only
 * partly filled and must not be used. Options left off the command line do not touch their fields,
 * which keep the values they were constructed with.
 */
#include "options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>
#include <type_traits>
#include <utility>

namespace devicesim {

namespace {

// Converts decimal text to an int within lowest..highest, both included. Empty text, trailing
// letters, a hex form such as "0x10" and numbers too large for an int all give nullopt, so callers
// have a single failure case to handle.
std::optional<int> parseInteger(const QString &text, int lowest, int highest)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt() returns 0 on failure, so ok has to be tested as well: without it "abc" would pass as
    // 0 wherever the range includes 0.
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

QString rangeError(const QString &option, const QString &text, int lowest, int highest)
{
    // The user's text goes in last. Each arg() call fills the lowest-numbered marker still
    // present, so text containing something like "%2" would be altered by any later call. For
    // --com 0 the result reads: --com: expected an integer 1..99, got "0".
    return QStringLiteral("--%1: expected an integer %2..%3, got \"%4\"").arg(option).arg(lowest).arg(highest).arg(text);
}

// The most frames or bytes a count option takes.
constexpr int kLargestCount = 2'000'000'000;
// Upper limit for --tunnel-rate. It is a double because the rate may be fractional, and the same
// constant is printed in the error message.
constexpr double kHighestTunnelRate = 10'000'000;

} // namespace

// Joins the directory and the COM number without padding: directory /tmp/ports and com 7 give
// /tmp/ports/com7. Nothing is looked up on disk, and a relative directory gives a relative path,
// which then depends on the working directory at the time of use.
QString SimulatorOptions::linkPath() const
{
    return QDir(directory).filePath(QStringLiteral("com%1").arg(com));
}

// Works in a fixed order: declare the options, parse, handle help, check the required options,
// read values, then test combinations. The first element of arguments is taken as the program name
// and skipped. Failures are returned in result.error; nothing here prints or exits, so the caller
// has to look at error and helpRequested before it uses the options.
ParsedOptions parseOptions(const QStringList &arguments)
{
    ParsedOptions result;
    // A reference into the result, so whatever has been read is already in place at every return
    // below.
    SimulatorOptions &options = result.options;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays a ZEL_KORVA device on a pseudo-terminal."));
    // parse() does not act on a help option by itself, which is why this one is kept and tested by
    // hand after parsing.
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help."));
    parser.addOption(helpOption);

    // Registers an option that takes a value and returns it, because the later isSet() and value()
    // calls need the option object. Giving a value name is what makes the value mandatory: a bare
    // --com at the end of the line fails in parse().
    auto valueOption = [&parser](const QString &name, const QString &description, const QString &valueName) {
        QCommandLineOption option(name, description, valueName);
        parser.addOption(option);
        return option;
    };
    // Without a value name the option is a plain switch, and parse() rejects a form such as
    // --silent=1.
    auto flagOption = [&parser](const QString &name, const QString &description) {
        QCommandLineOption option(name, description);
        parser.addOption(option);
        return option;
    };

    // The defaults and ranges in these descriptions are help text only. No default is registered
    // with the parser: the real ones are the initial values of the option structs, and the ranges
    // are enforced by the checks further down. A change to either has to be made in both places.
    const auto dirOption = valueOption(QStringLiteral("dir"), QStringLiteral("Port directory for the link."), QStringLiteral("DIR"));
    const auto comOption = valueOption(QStringLiteral("com"), QStringLiteral("COM number, 1..99: the link is DIR/com<N>."), QStringLiteral("N"));
    const auto imageOption = valueOption(QStringLiteral("image"), QStringLiteral("Configuration memory: first 1024 bytes of FILE, zero-padded."), QStringLiteral("FILE"));
    const auto serialOption = valueOption(QStringLiteral("serial"), QStringLiteral("Serial number, 8 hex digits, first pair at byte 1008 (0F0B1705)."), QStringLiteral("HEX8"));
    const auto stageOption = valueOption(QStringLiteral("stage"), QStringLiteral("Build stage number, byte 1012 (180)."), QStringLiteral("N"));
    const auto hwOption = valueOption(QStringLiteral("hw"), QStringLiteral("Hardware revision, byte 1013 (3)."), QStringLiteral("N"));
    const auto typeOption = valueOption(QStringLiteral("type"), QStringLiteral("Device type code, byte 1014 (1)."), QStringLiteral("N"));
    const auto fwOption = valueOption(QStringLiteral("fw"), QStringLiteral("Firmware version, signed 16 bit at 1024/1025 (166)."), QStringLiteral("N"));
    const auto byte1026Option = valueOption(QStringLiteral("byte1026"), QStringLiteral("Byte 1026, outside the checksum (0)."), QStringLiteral("N"));
    const auto pokeOption = valueOption(QStringLiteral("poke"), QStringLiteral("Set byte OFFSET (0..1026) to VALUE (0..255), decimal; repeatable."), QStringLiteral("OFFSET=VALUE"));
    const auto frameDelayOption = valueOption(QStringLiteral("frame-delay-ms"), QStringLiteral("Delay from echo to frame (20)."), QStringLiteral("N"));
    const auto silentOption = flagOption(QStringLiteral("silent"), QStringLiteral("Never answer."));
    const auto echoAfterOption = valueOption(QStringLiteral("echo-after"), QStringLiteral("Ignore the first K requests completely."), QStringLiteral("K"));
    const auto gluedOption = valueOption(QStringLiteral("glued"), QStringLiteral("First K answers: echo and frame in one write."), QStringLiteral("K"));
    const auto badChecksumOption = flagOption(QStringLiteral("bad-checksum"), QStringLiteral("Send a wrong checksum."));
    const auto extraOption = valueOption(QStringLiteral("extra"), QStringLiteral("N bytes 0x55 after each frame, same write."), QStringLiteral("N"));
    const auto floodOption = flagOption(QStringLiteral("flood"), QStringLiteral("Send garbage continuously, never answer."));
    const auto pieceSizeOption = valueOption(QStringLiteral("piece-size"), QStringLiteral("Send the frame N bytes per write, 1..1028 (whole frame)."), QStringLiteral("N"));
    const auto pieceGapOption = valueOption(QStringLiteral("piece-gap-ms"), QStringLiteral("Pause between two pieces of a frame, 0..1000 (1)."), QStringLiteral("M"));
    const auto truncateOption = valueOption(QStringLiteral("truncate"), QStringLiteral("Send only the first N bytes of every frame, 0..1027."), QStringLiteral("N"));
    const auto vanishOption = valueOption(QStringLiteral("vanish-after"), QStringLiteral("On the K-th request remove the port and exit."), QStringLiteral("K"));
    const auto loaderOutOption = valueOption(QStringLiteral("loader-out"), QStringLiteral("Store the image of every completed transfer in FILE."), QStringLiteral("FILE"));
    const auto nakDelayOption = valueOption(QStringLiteral("nak-delay-ms"), QStringLiteral("Delay from reset echo to the opening NAK, 0..60000 (2)."), QStringLiteral("N"));
    const auto loaderNoEchoOption = flagOption(QStringLiteral("loader-no-echo"), QStringLiteral("Reset bytes go unheard."));
    const auto loaderNoNakOption = flagOption(QStringLiteral("loader-no-nak"), QStringLiteral("Echo reset bytes, never send the opening NAK."));
    const auto nakBlocksOption = valueOption(QStringLiteral("nak-blocks"), QStringLiteral("Refuse these block counts (1-based, e.g. 3,4,200) once each."), QStringLiteral("LIST"));
    const auto nakStormOption = flagOption(QStringLiteral("nak-storm"), QStringLiteral("Refuse every block."));
    const auto silentAfterBlockOption = valueOption(QStringLiteral("silent-after-block"), QStringLiteral("Answer nothing after accepting block K."), QStringLiteral("K"));
    const auto strayBytesOption = flagOption(QStringLiteral("stray-bytes"), QStringLiteral("Stray bytes before the opening NAK and every block's answer."));
    const auto unplugAfterBlockOption = valueOption(QStringLiteral("unplug-after-block"), QStringLiteral("Remove the port on the next byte after block K's ACK."), QStringLiteral("K"));
    const auto allModesOption = flagOption(QStringLiteral("all-modes"), QStringLiteral("The whole device on one line: identity, loader, terminal, and the tunnel while the port is held at the tunnel's speed."));
    const auto tunnelBaudOption = valueOption(QStringLiteral("tunnel-baud"), QStringLiteral("With --all-modes: the tunnel's speed, 50..4000000 (115200)."), QStringLiteral("B"));
    const auto flashedFwOption = valueOption(QStringLiteral("flashed-fw"), QStringLiteral("With --all-modes: the firmware version reported after a firmware transfer (unchanged)."), QStringLiteral("N"));
    const auto wireBaudOption = valueOption(QStringLiteral("wire-baud"), QStringLiteral("Pace the device's side as a line at B baud, 8N1, 50..16000000."), QStringLiteral("B"));
    const auto logOption = valueOption(QStringLiteral("log"), QStringLiteral("Append a line per request, reply and block to FILE."), QStringLiteral("FILE"));
    const auto tunnelOption = flagOption(QStringLiteral("tunnel"), QStringLiteral("Tunnel mode: send tunnel frames unasked, answer nothing."));
    const auto tunnelAfterIdentityOption = flagOption(QStringLiteral("tunnel-after-identity"), QStringLiteral("Play the identity exchange until its first frame has gone out, then the tunnel."));
    const auto tunnelFramesOption = valueOption(QStringLiteral("tunnel-frames"), QStringLiteral("Frames in all, every kind (no end)."), QStringLiteral("N"));
    const auto tunnelRateOption = valueOption(QStringLiteral("tunnel-rate"), QStringLiteral("Frames per second; 0: as fast as the port takes them (0)."), QStringLiteral("F"));
    const auto tunnelCksEveryOption = valueOption(QStringLiteral("tunnel-cks-every"), QStringLiteral("Every K-th frame is a checksum error report."), QStringLiteral("K"));
    const auto tunnelTxErrEveryOption = valueOption(QStringLiteral("tunnel-txerr-every"), QStringLiteral("Every K-th frame is a transmit error report."), QStringLiteral("K"));
    const auto tunnelTxErrCodeOption = valueOption(QStringLiteral("tunnel-txerr-code"), QStringLiteral("Error code of the transmit error reports, 0..255 (5)."), QStringLiteral("C"));
    const auto tunnelGarbageEveryOption = valueOption(QStringLiteral("tunnel-garbage-every"), QStringLiteral("Every K-th frame is garbage."), QStringLiteral("K"));
    const auto tunnelRecordOption = valueOption(QStringLiteral("tunnel-record"), QStringLiteral("Append every byte the tunnel receives to FILE."), QStringLiteral("FILE"));
    const auto tunnelStampsOption = valueOption(QStringLiteral("tunnel-stamps"), QStringLiteral("Write \"<sequence> <ns>\" per data frame written to FILE."), QStringLiteral("FILE"));
    const auto terminalOption = flagOption(QStringLiteral("terminal"), QStringLiteral("Terminal mode: a text console beside the identity exchange."));
    const auto terminalFloodBytesOption = valueOption(QStringLiteral("terminal-flood-bytes"), QStringLiteral("Bytes of one flood (65536)."), QStringLiteral("N"));
    const auto terminalFloodRateOption = valueOption(QStringLiteral("terminal-flood-rate"), QStringLiteral("Flood bytes per second; 0: as fast as the port takes them (0)."), QStringLiteral("B"));
    const auto terminalFloodPieceOption = valueOption(QStringLiteral("terminal-flood-piece"), QStringLiteral("Flood bytes per write, 1..65536 (512)."), QStringLiteral("N"));
    const auto terminalFloodAtStartOption = flagOption(QStringLiteral("terminal-flood-at-start"), QStringLiteral("Flood once when a client first opens the port."));
    const auto terminalRecordOption = valueOption(QStringLiteral("terminal-record"), QStringLiteral("Append every byte the terminal receives to FILE."), QStringLiteral("FILE"));

    // Unknown options and missing values end here. This comes before the help test, so --help
    // together with an unknown option reports the error and not the help.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // Tested before the required options, so that --help works without --dir and --com.
    if (parser.isSet(helpOption)) {
        result.helpRequested = true;
        result.helpText = parser.helpText();
        return result;
    }
    // Every input is a named option, so a leftover word is a mistake: in "--com 7 8" the 8 ends up
    // here.
    if (!parser.positionalArguments().isEmpty()) {
        result.error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());
        return result;
    }

    // Reads an integer option into `target`; false (with the error set) when malformed.
    auto readInteger = [&](const QCommandLineOption &option, int lowest, int highest, auto &target) {
        // An absent option counts as success and leaves the target's initial value alone. Options
        // that are required therefore need their own isSet() test.
        if (!parser.isSet(option))
            return true;
        // For an option given more than once, value() returns the last one: --com 3 --com 5 reads
        // 5.
        const QString text = parser.value(option);
        const std::optional<int> value = parseInteger(text, lowest, highest);
        if (!value) {
            result.error = rangeError(option.names().constFirst(), text, lowest, highest);
            return false;
        }
        // The target may be narrower than int, and the cast itself checks nothing. Callers must
        // pass bounds that fit the target's type, such as 0..255 for a byte. Because target is a
        // reference, the reference has to be stripped to get the type to cast to.
        target = static_cast<std::remove_reference_t<decltype(target)>>(*value);
        return true;
    };

    if (!parser.isSet(dirOption)) {
        result.error = QStringLiteral("--dir is required");
        return result;
    }
    options.directory = parser.value(dirOption);
    // Checked up front because the link path is built inside this directory. A path that exists
    // but is a plain file is refused too.
    if (!QFileInfo(options.directory).isDir()) {
        result.error = QStringLiteral("--dir: not a directory: %1").arg(options.directory);
        return result;
    }
    // Needed because readInteger() accepts a missing option; without this test the run would go on
    // with whatever number the field starts with.
    if (!parser.isSet(comOption)) {
        result.error = QStringLiteral("--com is required");
        return result;
    }

    IdentityFields &identity = options.identity;
    Faults &faults = options.faults;
    // The chain stops at the first false, so only the first bad option in this order is reported,
    // and the fields read before it are already written. The upper bound for --truncate is the
    // checksum's offset: even the longest cut frame, bytes 0 up to the one before that offset,
    // ends without its checksum. --piece-size may go up to the full frame size, which means a
    // single write.
    if (!readInteger(comOption, 1, 99, options.com)
        || !readInteger(stageOption, 0, 255, identity.stage)
        || !readInteger(hwOption, 0, 255, identity.hardwareRevision)
        || !readInteger(typeOption, 0, 255, identity.deviceType)
        || !readInteger(fwOption, -32768, 32767, identity.firmwareVersion)
        || !readInteger(byte1026Option, 0, 255, identity.byte1026)
        || !readInteger(frameDelayOption, 0, 60000, options.frameDelayMs)
        || !readInteger(echoAfterOption, 0, 1000000, faults.echoAfter)
        || !readInteger(gluedOption, 0, 1000000, faults.glued)
        || !readInteger(extraOption, 0, 65536, faults.extra)
        || !readInteger(vanishOption, 1, 1000000, faults.vanishAfter)
        || !readInteger(pieceSizeOption, 1, identityframe::kFrameSize, faults.pieceSize)
        || !readInteger(pieceGapOption, 0, 1000, faults.pieceGapMs)
        || !readInteger(truncateOption, 0, identityframe::kChecksumOffset, faults.truncate)
        || !readInteger(nakDelayOption, 0, 60000, options.nakDelayMs)
        || !readInteger(silentAfterBlockOption, 1, 1000000, faults.silentAfterBlock)
        || !readInteger(unplugAfterBlockOption, 1, 1000000, faults.unplugAfterBlock)
        || !readInteger(wireBaudOption, 50, 16000000, faults.wireBaud)
        || !readInteger(tunnelBaudOption, 50, 4000000, options.tunnelBaud)
        || !readInteger(tunnelFramesOption, 1, kLargestCount, options.tunnel.frames)
        || !readInteger(tunnelCksEveryOption, 1, 1000000, options.tunnel.mix.checksumErrorEvery)
        || !readInteger(tunnelTxErrEveryOption, 1, 1000000, options.tunnel.mix.txErrorEvery)
        || !readInteger(tunnelTxErrCodeOption, 0, 255, options.tunnel.mix.txErrorCode)
        || !readInteger(tunnelGarbageEveryOption, 1, 1000000, options.tunnel.mix.garbageEvery)
        || !readInteger(terminalFloodBytesOption, 1, kLargestCount, options.terminal.floodBytes)
        || !readInteger(terminalFloodRateOption, 0, kLargestCount, options.terminal.floodRate)
        || !readInteger(terminalFloodPieceOption, 1, 65536, options.terminal.floodPiece)) {
        return result;
    }
    // Read separately from the integers because fractions are allowed: 0.5 means one frame every
    // two seconds.
    if (parser.isSet(tunnelRateOption)) {
        const QString text = parser.value(tunnelRateOption);
        bool ok = false;
        const double rate = text.toDouble(&ok);
        if (!ok || !(rate >= 0 && rate <= kHighestTunnelRate)) {
            // The 'f' format with no decimals prints the limit as 10000000; the default format
            // would give 1e+07.
            result.error = QStringLiteral("--tunnel-rate: expected frames per second 0..%1, got \"%2\"").arg(kHighestTunnelRate, 0, 'f', 0).arg(text);
            return result;
        }
        options.tunnel.rate = rate;
    }

    if (parser.isSet(serialOption)) {
        const QString text = parser.value(serialOption);
        static const QRegularExpression kHex8(QStringLiteral("^[0-9A-Fa-f]{8}$"));
        // Once the digits are verified here, the conversion below can leave out its own error
        // check.
        if (!kHex8.match(text).hasMatch()) {
            result.error = QStringLiteral("--serial: expected 8 hex digits, got \"%1\"").arg(text);
            return result;
        }
        // Two digits make one byte, in the order written: 0F0B1705 becomes 0x0F, 0x0B, 0x17, 0x05
        // in serial[0] to serial[3].
        for (int i = 0; i < 4; ++i)
            identity.serial[i] = quint8(text.mid(2 * i, 2).toUInt(nullptr, 16));
    }

    // values() returns every occurrence, so repeated --poke options add up in the order given, and
    // two pokes of the same offset are both kept. "1012=7" is stored as offset 1012 with value 7.
    for (const QString &text : parser.values(pokeOption)) {
        const QStringList parts = text.split(QLatin1Char('='));
        // The size is tested before parts is indexed: "5" has no second element, and "5=6=7" has
        // three. Both give nullopt and end in the error below, as does "5=", whose value is empty.
        // The checksum byte cannot be poked, since the highest offset accepted is the unchecked
        // byte before it.
        const std::optional<int> offset = parts.size() == 2 ? parseInteger(parts[0], 0, identityframe::kUncheckedOffset) : std::nullopt;
        const std::optional<int> value = parts.size() == 2 ? parseInteger(parts[1], 0, 255) : std::nullopt;
        if (!offset || !value) {
            result.error = QStringLiteral("--poke: expected OFFSET=VALUE with OFFSET 0..1026 and VALUE 0..255, got \"%1\"").arg(text);
            return result;
        }
        identity.pokes.emplace_back(*offset, quint8(*value));
    }

    if (parser.isSet(nakBlocksOption)) {
        const QString text = parser.value(nakBlocksOption);
        // Empty parts are kept by split() and fail to parse, so "3,,4" and a trailing comma are
        // refused, and the message quotes the whole list. "3,4,200" appends three entries; a
        // repeated count is appended again. If the option itself is repeated, only its last list
        // is used, unlike --poke.
        for (const QString &part : text.split(QLatin1Char(','))) {
            const std::optional<int> count = parseInteger(part, 1, 1000000);
            if (!count) {
                result.error = QStringLiteral("--nak-blocks: expected block counts 1..1000000 separated by commas, got \"%1\"").arg(text);
                return result;
            }
            faults.nakBlocks.push_back(*count);
        }
    }

    // Reads a path the simulator writes to; false (with the error set) when
    // it names no file in an existing directory.
    auto readOutputPath = [&](const QCommandLineOption &option, QString &target) {
        if (!parser.isSet(option))
            return true;
        target = parser.value(option);
        const QFileInfo out(target);
        // Only the location is checked: the file need not exist yet and is neither opened nor
        // created here. A bare name such as out.bin is looked for in the working directory. A
        // missing write permission shows up only when the file is opened.
        if (target.isEmpty() || out.isDir() || !out.absoluteDir().exists()) {
            result.error = QStringLiteral("--%1: not a file in an existing directory: \"%2\"").arg(option.names().constFirst(), target);
            return false;
        }
        return true;
    };
    if (!readOutputPath(loaderOutOption, options.loaderOutPath)
        || !readOutputPath(tunnelRecordOption, options.tunnelRecordPath)
        || !readOutputPath(tunnelStampsOption, options.tunnelStampsPath)
        || !readOutputPath(terminalRecordOption, options.terminalRecordPath)) {
        return result;
    }

    if (parser.isSet(imageOption)) {
        const QString path = parser.value(imageOption);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("--image: cannot read %1: %2").arg(path, file.errorString());
            return result;
        }
        // Reads at most kImageSize bytes and ignores the rest of a longer file. A shorter file
        // gives a shorter array; no padding is added at this point.
        identity.image = file.read(identityframe::kImageSize);
    }

    // Options that mean nothing unless the tunnel is played. The tables hold pointers to the
    // option objects above, and these addresses also serve to tell one option from another in the
    // check below.
    const QCommandLineOption *const tunnelOnly[] = {&tunnelAfterIdentityOption, &tunnelFramesOption, &tunnelRateOption,
                                                    &tunnelCksEveryOption, &tunnelTxErrEveryOption, &tunnelTxErrCodeOption,
                                                    &tunnelGarbageEveryOption, &tunnelRecordOption, &tunnelStampsOption};
    const QCommandLineOption *const terminalOnly[] = {&terminalFloodBytesOption, &terminalFloodRateOption, &terminalFloodPieceOption,
                                                      &terminalFloodAtStartOption, &terminalRecordOption};
    const bool allModes = parser.isSet(allModesOption);
    // The whole device plays the tunnel and the terminal too, so their
    // options serve it as well.
    const auto needs = [&](const auto &dependents, const QCommandLineOption &mode) {
        for (const QCommandLineOption *option : dependents) {
            // --all-modes stands in for the missing mode, except for --tunnel-after-identity. So
            // --all-modes --tunnel-frames 10 passes, while --all-modes --tunnel-after-identity is
            // refused with "needs --tunnel".
            if (parser.isSet(*option) && !parser.isSet(mode) && !(allModes && option != &tunnelAfterIdentityOption)) {
                result.error = QStringLiteral("--%1 needs --%2").arg(option->names().constFirst(), mode.names().constFirst());
                return false;
            }
        }
        return true;
    };
    if (!needs(tunnelOnly, tunnelOption) || !needs(terminalOnly, terminalOption))
        return result;
    // The reverse dependency: these two describe the combined device only. The tunnel speed has
    // already been range checked and stored by now, so just its use without --all-modes is left to
    // catch.
    for (const QCommandLineOption *option : {&tunnelBaudOption, &flashedFwOption}) {
        if (parser.isSet(*option) && !allModes) {
            result.error = QStringLiteral("--%1 needs --all-modes").arg(option->names().constFirst());
            return result;
        }
    }
    // Stored only when the option is given, so that the field otherwise keeps its initial state
    // and the reported version stays unchanged after a transfer. The local qint16 gives
    // readInteger() a target that matches the bounds.
    if (parser.isSet(flashedFwOption)) {
        qint16 version = 0;
        if (!readInteger(flashedFwOption, -32768, 32767, version))
            return result;
        options.flashedFirmware = version;
    }
    if (allModes) {
        // The combined device already contains the tunnel and the terminal, and the other two
        // would keep it from answering at all. This also ensures that at most one mode option is
        // left when the mode is chosen.
        for (const QCommandLineOption *other : {&tunnelOption, &terminalOption, &silentOption, &floodOption}) {
            if (parser.isSet(*other)) {
                result.error = QStringLiteral("--%1 has no effect with --all-modes").arg(other->names().constFirst());
                return result;
            }
        }
    }
    // The code is carried only by transmit error reports, and those are sent only when their
    // interval is set. This holds with --all-modes as well.
    if (parser.isSet(tunnelTxErrCodeOption) && !parser.isSet(tunnelTxErrEveryOption)) {
        result.error = QStringLiteral("--tunnel-txerr-code has no effect without --tunnel-txerr-every");
        return result;
    }
    if (parser.isSet(tunnelOption) && parser.isSet(terminalOption)) {
        result.error = QStringLiteral("--terminal has no effect with --tunnel");
        return result;
    }
    // The two modes have just been shown not to occur together, so the body runs for one of them
    // at most. --wire-baud is not in the list and stays available in both.
    for (const QCommandLineOption *mode : {&tunnelOption, &terminalOption}) {
        if (!parser.isSet(*mode))
            continue;
        // Neither mode has the loader, and both talk.
        const QCommandLineOption *noLoader[] = {&silentOption, &floodOption, &loaderOutOption, &nakDelayOption,
                                                &loaderNoEchoOption, &loaderNoNakOption, &nakBlocksOption, &nakStormOption,
                                                &silentAfterBlockOption, &strayBytesOption, &unplugAfterBlockOption};
        for (const QCommandLineOption *option : noLoader) {
            if (parser.isSet(*option)) {
                result.error = QStringLiteral("--%1 has no effect with --%2").arg(option->names().constFirst(), mode->names().constFirst());
                return result;
            }
        }
    }
    // With --tunnel-after-identity the identity frame is still played, so its options keep their
    // meaning. Terminal mode is not covered here, because it runs beside the identity exchange.
    if (parser.isSet(tunnelOption) && !parser.isSet(tunnelAfterIdentityOption)) {
        // Without the identity exchange nothing shapes an identity frame.
        const QCommandLineOption *identityOnly[] = {&imageOption, &serialOption, &stageOption, &hwOption, &typeOption, &fwOption,
                                                    &byte1026Option, &pokeOption, &frameDelayOption, &echoAfterOption, &gluedOption,
                                                    &badChecksumOption, &extraOption, &pieceSizeOption, &pieceGapOption,
                                                    &truncateOption, &vanishOption};
        for (const QCommandLineOption *option : identityOnly) {
            if (parser.isSet(*option)) {
                result.error = QStringLiteral("--%1 has no effect with --tunnel unless --tunnel-after-identity").arg(option->names().constFirst());
                return result;
            }
        }
    }
    // The checks above leave at most one of the three options set, so the order of these tests
    // does not matter. With none of them the mode keeps its initial value.
    if (parser.isSet(tunnelOption))
        options.mode = Mode::Tunnel;
    else if (parser.isSet(terminalOption))
        options.mode = Mode::Terminal;
    else if (allModes)
        options.mode = Mode::AllModes;
    // These are copies of values read earlier: --fw 170 reaches both the identity frame and the
    // terminal. The block has to stay below the integer reads, or it would copy the initial
    // values, and a later change to faults.wireBaud or the identity would not reach the tunnel or
    // the terminal.
    options.tunnel.onDemand = allModes;
    options.terminal.releaseAfterLine = allModes;
    options.tunnel.afterIdentity = parser.isSet(tunnelAfterIdentityOption);
    options.tunnel.wireBaud = faults.wireBaud;
    options.terminal.firmwareVersion = identity.firmwareVersion;
    options.terminal.floodAtStart = parser.isSet(terminalFloodAtStartOption);

    // Switches have no value to check, so they are simply copied. The remaining checks use
    // faults.silent and faults.flood, which must therefore be set before them.
    faults.silent = parser.isSet(silentOption);
    faults.badChecksum = parser.isSet(badChecksumOption);
    faults.flood = parser.isSet(floodOption);
    faults.loaderNoEcho = parser.isSet(loaderNoEchoOption);
    faults.loaderNoNak = parser.isSet(loaderNoNakOption);
    faults.nakStorm = parser.isSet(nakStormOption);
    faults.strayBytes = parser.isSet(strayBytesOption);
    // With this pair ruled out, the message below can name the one that is set by testing
    // faults.silent alone.
    if (faults.silent && faults.flood) {
        result.error = QStringLiteral("--silent and --flood contradict each other");
        return result;
    }
    if (faults.silent || faults.flood) {
        // These shape answers; a device that never answers cannot show them.
        const QCommandLineOption *shaping[] = {&echoAfterOption, &gluedOption, &badChecksumOption, &extraOption,
                                               &pieceSizeOption, &pieceGapOption, &truncateOption,
                                               &loaderNoEchoOption, &loaderNoNakOption, &nakBlocksOption, &nakStormOption,
                                               &silentAfterBlockOption, &strayBytesOption, &unplugAfterBlockOption,
                                               &wireBaudOption};
        for (const QCommandLineOption *option : shaping) {
            if (parser.isSet(*option)) {
                result.error = QStringLiteral("--%1 has no effect with --%2")
                                   .arg(option->names().constFirst(), faults.silent ? QStringLiteral("silent") : QStringLiteral("flood"));
                return result;
            }
        }
    }

    // The gap is a pause between two pieces, and without a piece size the frame goes out as one.
    if (parser.isSet(pieceGapOption) && !parser.isSet(pieceSizeOption)) {
        result.error = QStringLiteral("--piece-gap-ms has no effect without --piece-size");
        return result;
    }
    if (faults.truncate) {
        // The checksum byte and the extra bytes come after every byte a
        // truncated frame still sends.
        const QCommandLineOption *beyondTheCut[] = {&badChecksumOption, &extraOption};
        // With --truncate 100 a frame ends after byte 99, so --extra 4 or a wrong checksum would
        // never be seen on the line.
        for (const QCommandLineOption *option : beyondTheCut) {
            if (parser.isSet(*option)) {
                result.error = QStringLiteral("--%1 has no effect with --truncate").arg(option->names().constFirst());
                return result;
            }
        }
    }

    // Each pair: the second option has no effect with the first.
    const std::pair<const QCommandLineOption *, const QCommandLineOption *> excluded[] = {
        // The loader never takes the line.
        {&loaderNoEchoOption, &loaderNoNakOption},
        {&loaderNoEchoOption, &nakBlocksOption},
        {&loaderNoEchoOption, &nakStormOption},
        {&loaderNoEchoOption, &silentAfterBlockOption},
        {&loaderNoEchoOption, &strayBytesOption},
        {&loaderNoEchoOption, &unplugAfterBlockOption},
        // No block is ever accepted.
        {&nakStormOption, &nakBlocksOption},
        {&nakStormOption, &silentAfterBlockOption},
        {&nakStormOption, &unplugAfterBlockOption},
        // A device falls silent or goes away once.
        {&silentAfterBlockOption, &unplugAfterBlockOption},
    };
    // The order within a pair decides the wording: --loader-no-echo with --nak-storm reports that
    // --nak-storm has no effect with --loader-no-echo. When several pairs match, the earliest in
    // the table is the one reported.
    for (const auto &[first, second] : excluded) {
        if (parser.isSet(*first) && parser.isSet(*second)) {
            result.error = QStringLiteral("--%1 has no effect with --%2").arg(second->names().constFirst(), first->names().constFirst());
            return result;
        }
    }

    // Without --log this is an empty string, since the option has no registered default.
    options.logPath = parser.value(logOption);
    return result;
}

} // namespace devicesim
