// The tunnel's pure parts: the frame codec, the hex rendering of the window
// log, the connection data file and the path it is asked for under.
#include "platform/webdownload.h"
#include "core/connectiondata.h"
#include "tunnel/tunnelcodec.h"

#include "support/testwebserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using tunnelcodec::FrameKind;

// QTest keeps the cells of a data table as QVariant values, so a column of FrameKind needs the
// enum known to the meta-type system. The macro has to stand at global scope, ahead of the tests
// that use the type.
Q_DECLARE_METATYPE(tunnelcodec::FrameKind)

namespace {

// Wire values restated here, not taken from the codec.
constexpr char kStart = 0x7D;

// Takes int rather than char because 0xFF inside a braced list of char would be a narrowing error
// where char is signed. The cast in the loop then keeps the low eight bits of each value.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int value : values)
        bytes.append(char(value));
    return bytes;
}

// A 17-byte frame: the two leading bytes, then positions 3 to 17 as given,
// padded with zeros.
QByteArray frameOf(int first, int type, const QByteArray &rest = {})
{
    // A rest of 15 bytes fills the frame exactly: index 2 of the array is position 3 of the frame,
    // index 16 is position 17.
    QByteArray frame = bytesOf({first, type}) + rest;
    // The fill character matters, since a plain resize() leaves the added bytes undefined and the
    // tests compare them as zeros. The same call cuts off whatever goes beyond 17 bytes, so a rest
    // longer than 15 bytes loses its end.
    frame.resize(17, '\0');
    return frame;
}

// 14 CAN data bytes and their checksum (sum modulo 256), as the device sends them.
QByteArray payloadWithChecksum(int firstValue)
{
    // Example for firstValue 0x01: the bytes 01 to 0E add up to 105, so the last byte is 0x69. For
    // 0x80 the sum is 1883, which leaves 0x5B after taking off 7 times 256.
    QByteArray payload;
    quint8 sum = 0;
    for (int i = 0; i < 14; ++i) {
        payload.append(char(firstValue + i));
        // Cast back to quint8 after each addition, because the sum is computed as int and has to
        // wrap at 256 like the checksum it stands for.
        sum = quint8(sum + quint8(firstValue + i));
    }
    payload.append(char(sum));
    return payload;
}

// The bytes F0 to FD with the checksum 7B. All data bytes lie above 127, so a codec that let a
// signed char through as a negative number would show up in the tests that use this payload.
QByteArray fifteenBytes()
{
    return payloadWithChecksum(0xF0);
}

// Builds the expected relay message by hand instead of calling relayMessage() or
// loopbackMessage(), so an error in those two cannot cancel itself out in a comparison.
QByteArray can(const QByteArray &payload)
{
    return QByteArray("CAN") + payload;
}

// A file that cannot be opened gives an empty string, which fails the caller's comparison like
// wrong content would. Latin-1 turns each byte into one character, so CR and LF stay visible to
// the comparison.
QString readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

} // namespace

// QTest runs the private slots by itself. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and fetches its cells by column name. The class has
// no members, so the slots do not depend on one another or on their order.
class TunnelCodecTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Positions count from 1, so position p is index p - 1 of the array. Whatever lies outside the
    // text, position 0 included, reads as 0 instead of failing. The classification of short frames
    // further down rests on that.
    void bufferReadsPositionsFromOne_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("value");
        const QByteArray frame = frameOf(0x7D, 0x78, fifteenBytes());
        QTest::newRow("first") << frame << 1 << 0x7D;
        QTest::newRow("second") << frame << 2 << 0x78;
        // Position 17 is index 16, here the checksum 0x7B. The quint8 cast keeps the expected
        // value between 0 and 255 for any byte.
        QTest::newRow("last") << frame << 17 << int(quint8(frame.at(16)));
        QTest::newRow("beyond the end") << frame << 18 << 0;
        QTest::newRow("far beyond the end") << frame << 255 << 0;
        QTest::newRow("empty text") << QByteArray() << 1 << 0;
        QTest::newRow("position 0") << frame << 0 << 0;
        // Expects 255 and not -1: the byte has to come back unsigned, or comparisons with type
        // bytes such as 0xF0 would miss.
        QTest::newRow("byte above 127") << bytesOf({0xFF}) << 1 << 255;
        // A real zero byte and a missing one give the same result, so a caller cannot tell them
        // apart by the value alone.
        QTest::newRow("zero byte") << bytesOf({0x00, 0x01}) << 1 << 0;
    }
    void bufferReadsPositionsFromOne()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, position);
        QFETCH(int, value);
        QCOMPARE(int(tunnelcodec::buffer(text, position)), value);
    }

    // The rule the rows pin down: a known type behind 0x7D gives its own kind. If just one of the
    // two, frame start or data type, is right, the frame is ignored. If neither is, the bytes
    // count as a command error.
    void classifyFrame_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<FrameKind>("kind");
        QTest::newRow("data frame") << frameOf(0x7D, 0x78, fifteenBytes()) << FrameKind::DataFrame;
        QByteArray wrongChecksum = fifteenBytes();
        // Turns the checksum 7B into 7C. The kind stays DataFrame, so classifying looks at the
        // first two positions and leaves the sum alone.
        wrongChecksum[14] = char(wrongChecksum.at(14) + 1);
        QTest::newRow("data frame, wrong checksum") << frameOf(0x7D, 0x78, wrongChecksum) << FrameKind::DataFrame;
        QTest::newRow("checksum error report") << frameOf(0x7D, 0xF0) << FrameKind::ChecksumErrorReport;
        QTest::newRow("transmit error report") << frameOf(0x7D, 0xC8) << FrameKind::TransmitErrorReport;
        QTest::newRow("frame start, unknown type") << frameOf(0x7D, 0x41) << FrameKind::Ignored;
        QTest::newRow("data type, no frame start") << frameOf(0x41, 0x78) << FrameKind::Ignored;
        QTest::newRow("neither") << frameOf(0x41, 0x42) << FrameKind::CommandError;
        QTest::newRow("zeros") << frameOf(0x00, 0x00) << FrameKind::CommandError;
        // Missing bytes read as 0.
        QTest::newRow("empty text") << QByteArray() << FrameKind::CommandError;
        // Position 2 is missing and reads as 0, which is no known type. Since the frame start is
        // right, the result is Ignored and not CommandError, unlike the empty text above.
        QTest::newRow("frame start alone") << bytesOf({0x7D}) << FrameKind::Ignored;
        QTest::newRow("short data frame") << bytesOf({0x7D, 0x78}) << FrameKind::DataFrame;
        // The two characters are the wire bytes themselves: '}' is 0x7D and 'x' is 0x78. Other
        // rows use this spelling to write frames as readable text.
        QTest::newRow("lower-case x is the data type") << QByteArray("}x") << FrameKind::DataFrame;
    }
    void classifyFrame()
    {
        QFETCH(QByteArray, frame);
        QFETCH(FrameKind, kind);
        QCOMPARE(tunnelcodec::classifyFrame(frame), kind);
    }

    // Every type byte after 0x7D, and every first byte before the data type.
    void classifyEveryByteValue()
    {
        for (int value = 0; value < 256; ++value) {
            // The value in hex serves as the failure message, because one slot runs through all
            // 256 values and a bare failure would not tell which one it was.
            const QByteArray label = QByteArray::number(value, 16);
            FrameKind afterStart = FrameKind::Ignored;
            if (value == 0x78)
                afterStart = FrameKind::DataFrame;
            else if (value == 0xF0)
                afterStart = FrameKind::ChecksumErrorReport;
            else if (value == 0xC8)
                afterStart = FrameKind::TransmitErrorReport;
            QVERIFY2(tunnelcodec::classifyFrame(frameOf(0x7D, value)) == afterStart, label);

            // Behind a wrong first byte only the data type makes a difference. The two error types
            // 0xF0 and 0xC8 get no special treatment there and come out as CommandError.
            const FrameKind afterOther = value == 0x78 ? FrameKind::Ignored : FrameKind::CommandError;
            QVERIFY2(tunnelcodec::classifyFrame(frameOf(0x41, value)) == afterOther, label);

            // The counterpart with the type held at 0x78: 0x7D is the one first byte that makes a
            // data frame, and the other 255 give Ignored.
            const FrameKind beforeData = value == 0x7D ? FrameKind::DataFrame : FrameKind::Ignored;
            QVERIFY2(tunnelcodec::classifyFrame(frameOf(value, 0x78)) == beforeData, label);
        }
    }

    void transmitErrorCodeIsPosition17()
    {
        // The filler 0x33 is 51, so reading any position from 3 to 16 by mistake would return 51
        // instead of the expected code. Index 14 of the rest lands on position 17.
        QByteArray rest(15, char(0x33));
        rest[14] = char(0x05);
        QCOMPARE(int(tunnelcodec::transmitErrorCode(frameOf(0x7D, 0xC8, rest))), 5);
        rest[14] = char(0xFF);
        QCOMPARE(int(tunnelcodec::transmitErrorCode(frameOf(0x7D, 0xC8, rest))), 255);
        // The 0x05 sits at position 3 of a frame of three bytes. Position 17 is missing and reads
        // as 0, so a cut-off report yields code 0 and not the last byte present.
        QCOMPARE(int(tunnelcodec::transmitErrorCode(bytesOf({0x7D, 0xC8, 0x05}))), 0);
    }

    void dataFrameBecomesRelayMessage()
    {
        const QByteArray payload = fifteenBytes();
        const QByteArray frame = frameOf(0x7D, 0x78, payload);
        QCOMPARE(tunnelcodec::framePayload(frame), payload);
        const QByteArray message = tunnelcodec::relayMessage(tunnelcodec::framePayload(frame));
        // Three marker bytes and 15 payload bytes. The two leading frame bytes are gone, and no
        // length or end mark is added.
        QCOMPARE(message.size(), 18);
        QCOMPARE(message, QByteArray("CAN") + payload);
    }

    // The payload is whatever stands at positions 3 to 17, without padding: a short frame gives a
    // short payload, and two bytes or fewer give an empty one.
    void framePayload_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("ten bytes") << QByteArray("}x12345678") << QByteArray("12345678");
        QTest::newRow("two bytes") << QByteArray("}x") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // Behind "}x" stand 17 letters, A to Q. The payload stops at position 17, so it ends with
        // O, the fifteenth, and drops P and Q.
        QTest::newRow("longer than a frame")
            << QByteArray("}xABCDEFGHIJKLMNOPQ") << QByteArray("ABCDEFGHIJKLMNO");
    }
    void framePayload()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, payload);
        QCOMPARE(tunnelcodec::framePayload(frame), payload);
    }

    // A piece is what stands between one marker and the next, or the end of the chunk. Text before
    // the first marker is dropped, and a marker with nothing behind it still gives an empty piece,
    // so the number of pieces equals the number of markers.
    void splitRelayChunk_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QByteArrayList>("pieces");
        const QByteArray first = payloadWithChecksum(0x01);
        const QByteArray second = payloadWithChecksum(0x80);
        QTest::newRow("one message") << can(first) << QByteArrayList{first};
        QTest::newRow("two messages") << can(first) + can(second) << QByteArrayList{first, second};
        QTest::newRow("no marker") << QByteArray("xyz") << QByteArrayList{};
        QTest::newRow("empty chunk") << QByteArray() << QByteArrayList{};
        QTest::newRow("text before first marker, marker at end")
            << QByteArray("xyCANabcCAN") << QByteArrayList{"abc", ""};
        QTest::newRow("lower case is no marker") << QByteArray("CANabccanx") << QByteArrayList{"abccanx"};
        QTest::newRow("mixed case is no marker") << QByteArray("CANaCan") << QByteArrayList{"aCan"};
        QTest::newRow("marker alone") << QByteArray("CAN") << QByteArrayList{""};
        QTest::newRow("two markers in a row") << QByteArray("CANCAN") << QByteArrayList{"", ""};
        // The split sees one chunk at a time. A marker cut off by the chunk's end is ordinary data
        // to it, so "CA" stays in the piece.
        QTest::newRow("part of a marker at the end") << QByteArray("CANabcCA") << QByteArrayList{"abcCA"};
        // The search has to start again at the second C after "CA" fails to go on with N. A scan
        // that skipped all it had matched so far would miss the marker.
        QTest::newRow("marker after a false start") << QByteArray("CACAN1") << QByteArrayList{"1"};
        // The marker takes up the first three bytes and the search goes on behind them, which
        // leaves "AN" as data.
        QTest::newRow("marker bytes are not reused") << QByteArray("CANAN") << QByteArrayList{"AN"};
        // Zero bytes are built with bytesOf() because a string literal handed to QByteArray ends
        // at its first zero.
        QTest::newRow("zero bytes kept") << can(bytesOf({0, 0})) + can(bytesOf({0}))
                                         << QByteArrayList{bytesOf({0, 0}), bytesOf({0})};
    }
    void splitRelayChunk()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QByteArrayList, pieces);
        QCOMPARE(tunnelcodec::splitRelayChunk(chunk), pieces);
        // One 0x7D per chunk, not per message, and nothing else added.
        QCOMPARE(tunnelcodec::deviceInput(pieces), QByteArray(1, kStart) + pieces.join());
    }

    // The same two functions chained on payloads of full length. One message gives 1 + 15 = 16
    // bytes, two messages in one chunk give 1 + 15 + 15 = 31, since the start byte is sent once.
    void deviceInputForTheRelayServersChunks()
    {
        const QByteArray first = payloadWithChecksum(0x01);
        const QByteArray second = payloadWithChecksum(0x80);
        const QByteArray one = tunnelcodec::deviceInput(tunnelcodec::splitRelayChunk(can(first)));
        QCOMPARE(one.size(), 16);
        QCOMPARE(one, bytesOf({0x7D}) + first);

        const QByteArray two = tunnelcodec::deviceInput(tunnelcodec::splitRelayChunk(can(first) + can(second)));
        QCOMPARE(two.size(), 31);
        QCOMPARE(two, bytesOf({0x7D}) + first + second);

        // No pieces still give the start byte. A caller that wants nothing sent for a chunk
        // without a marker has to check for that itself.
        QCOMPARE(tunnelcodec::deviceInput({}), bytesOf({0x7D}));
        QCOMPARE(tunnelcodec::deviceInput(tunnelcodec::splitRelayChunk("no marker")), bytesOf({0x7D}));
    }

    // A payload holding "CAN" arrives as two pieces without those bytes; the
    // device gets both, one after the other.
    void payloadHoldingTheMarker()
    {
        // 4 + 3 + 8 characters. The relay message carries no length or escaping, so the split
        // cannot tell these three bytes from a real marker. The device then gets 13 bytes instead
        // of 16.
        const QByteArray payload("0123CAN89ABCDEF");
        QCOMPARE(payload.size(), 15);
        const QByteArray message = tunnelcodec::relayMessage(tunnelcodec::framePayload(frameOf(0x7D, 0x78, payload)));
        const QByteArrayList pieces = tunnelcodec::splitRelayChunk(message);
        QCOMPARE(pieces, (QByteArrayList{"0123", "89ABCDEF"}));
        QCOMPARE(tunnelcodec::deviceInput(pieces), QByteArray("}012389ABCDEF"));
    }

    // Loopback puts the marker back in front of each piece, so two messages that came in one chunk
    // go out as the same two messages, and an empty piece goes out as a bare marker.
    void loopbackEchoesEachPiece()
    {
        const QByteArray first = payloadWithChecksum(0x01);
        const QByteArray second = payloadWithChecksum(0x80);
        QByteArrayList echoes;
        for (const QByteArray &piece : tunnelcodec::splitRelayChunk(can(first) + can(second)))
            echoes.append(tunnelcodec::loopbackMessage(piece));
        QCOMPARE(echoes, (QByteArrayList{can(first), can(second)}));
        QCOMPARE(echoes.at(0).size(), 18);
        QCOMPARE(tunnelcodec::loopbackMessage({}), QByteArray("CAN"));
    }

    // Every byte value, 0x00 included, through payload, relay message, split
    // and device input.
    void everyByteValuePassesUnchanged()
    {
        for (int value = 0; value < 256; ++value) {
            QByteArray payload;
            // The values run upwards and wrap from 255 to 0. The bytes of "CAN" are 43 41 4E,
            // where the second is lower than the first, so no run of this kind can contain the
            // marker and each payload has to come back as one piece.
            for (int i = 0; i < 15; ++i)
                payload.append(char(value + i));
            const QByteArray label = QByteArray::number(value, 16);
            const QByteArray relayed = tunnelcodec::relayMessage(tunnelcodec::framePayload(frameOf(0x7D, 0x78, payload)));
            QVERIFY2(relayed == can(payload), label);
            const QByteArrayList pieces = tunnelcodec::splitRelayChunk(relayed);
            QVERIFY2(pieces == QByteArrayList{payload}, label);
            QVERIFY2(tunnelcodec::deviceInput(pieces) == QByteArray(1, kStart) + payload, label);
        }
        // All 256 values in one piece. It skips framePayload(), which would cut it to 15 bytes,
        // and shows that split and loopback set no such limit.
        QByteArray all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        QCOMPARE(tunnelcodec::splitRelayChunk(can(all)), QByteArrayList{all});
        QCOMPARE(tunnelcodec::loopbackMessage(all), can(all));
    }

    void strToHex_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("text");
        QTest::newRow("three bytes") << bytesOf({0x00, 0x0A, 0xFF}) << QChar(' ') << "00 0A FF";
        QTest::newRow("no bytes") << QByteArray() << QChar(' ') << "";
        // The separator goes between bytes, so there is none after the last one.
        QTest::newRow("one byte, no separator") << bytesOf({0x7D}) << QChar(' ') << "7D";
        QTest::newRow("other separator") << bytesOf({0x0F, 0x0B, 0x17, 0x05}) << QChar('-') << "0F-0B-17-05";
        // Sixteen bytes chosen so that each hex digit appears once as the high half and once as
        // the low half: 0 is high in 01 and low in 10, F is high in FE and low in EF.
        QTest::newRow("every digit, high and low")
            << bytesOf({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10})
            << QChar(' ') << "01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10";
        // The separator is a QChar and the result a QString, so U+00B7 has to come out as one
        // character and not as its UTF-8 bytes.
        QTest::newRow("separator above 127") << bytesOf({0x80, 0xC8}) << QChar(0xB7) << QString::fromUtf8("80\u00B7C8");
    }
    void strToHex()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QChar, separator);
        QFETCH(QString, text);
        QCOMPARE(tunnelcodec::StrToHex(bytes, separator), text);
    }

    void strToHexOfAPayloadIs44Characters()
    {
        const QString text = tunnelcodec::StrToHex(fifteenBytes(), QLatin1Char(' '));
        // 15 bytes with two digits each make 30, and the 14 separators between them bring it to
        // 44.
        QCOMPARE(text.size(), 44);
        QCOMPARE(text, QStringLiteral("F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD 7B"));
    }

    void strToHexOfEveryByteValue()
    {
        QByteArray all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        // Qt's own conversion serves as the reference. It writes lower-case digits, hence
        // toUpper().
        QCOMPARE(tunnelcodec::StrToHex(all, QLatin1Char(' ')), QString::fromLatin1(all.toHex(' ').toUpper()));
    }

    // A file holds seven fields: four parts of the host, the TCP port, the speed and the loopback
    // flag. The last column holds the line for the log. It can be set together with usable data,
    // so "applies" is a column of its own.
    void tunnelConnectionData_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("tcpPort");
        QTest::addColumn<QString>("baudRate");
        QTest::addColumn<int>("loopback"); // -1: unset
        QTest::addColumn<QString>("problem");
        QTest::newRow("commas") << QByteArray("10,0,0,5,4000,115200,1") << true << "10.0.0.5" << "4000" << "115200"
                                << 1 << "";
        // A line break at the end opens no eighth field and does not stick to the flag, which
        // still reads as 1.
        QTest::newRow("ending CR LF") << QByteArray("10,0,0,5,4000,115200,1\r\n") << true << "10.0.0.5" << "4000"
                                      << "115200" << 1 << "";
        QTest::newRow("one field a line") << QByteArray("192\r\n168\r\n1\r\n20\r\n1500\r\n9600\r\n0\r\n") << true
                                          << "192.168.1.20" << "1500" << "9600" << 0 << "";
        // Commas, LF, CR and CR LF all separate fields and may be mixed in one file.
        QTest::newRow("LF and CR") << QByteArray("10,0,0,5\n4000\r115200,0") << true << "10.0.0.5" << "4000"
                                   << "115200" << 0 << "";
        QTest::newRow("blanks and tabs around fields")
            << QByteArray(" 10 , 0,0 ,\t5 ,  4000 ,115200\t, 1 \r\n") << true << "10.0.0.5" << "4000" << "115200" << 1
            << "";
        QTest::newRow("further fields and lines ignored")
            << QByteArray("10,0,0,5,4000,115200,1,x\r\nmore\r\n") << true << "10.0.0.5" << "4000" << "115200" << 1 << "";
        // The host is joined from the four parts without a check, so an empty part shows as two
        // dots in a row. Dropping the empty field instead would move the port into the host.
        QTest::newRow("empty field keeps its place")
            << QByteArray("10,,0,5,4000,115200,1") << true << "10..0.5" << "4000" << "115200" << 1 << "";
        // CR LF counts as one break, so two of them enclose one empty field. The fields are then
        // 10, 0, 0, 5, nothing, 4000 and 115200: the port is empty, 4000 becomes the speed and
        // 115200 is read as the flag.
        QTest::newRow("empty line keeps its place")
            << QByteArray("10,0,0,5\r\n\r\n4000,115200,1") << true << "10.0.0.5" << "" << "4000" << -1
            << "++LOOPBACK FLAG NOT 0 OR 1: 115200";
        QTest::newRow("six fields") << QByteArray("10,0,0,5,4000,115200") << false << "" << "" << "" << -1
                                    << "++CONNECTIONDATA INCOMPLETE: 6 OF 7 FIELDS";
        // Line breaks at the end do not count as further empty fields, or this file would pass as
        // complete. An empty seventh field needs its comma, as in the row "loopback empty".
        QTest::newRow("six fields, ending line breaks")
            << QByteArray("10,0,0,5,4000,115200\r\n\r\n") << false << "" << "" << "" << -1
            << "++CONNECTIONDATA INCOMPLETE: 6 OF 7 FIELDS";
        QTest::newRow("empty file") << QByteArray() << false << "" << "" << "" << -1
                                    << "++CONNECTIONDATA INCOMPLETE: 0 OF 7 FIELDS";
        // A bad flag does not reject the file: host, port and speed still apply, the flag stays
        // unset, and the problem line names the text found.
        QTest::newRow("loopback 2") << QByteArray("10,0,0,5,4000,115200,2") << true << "10.0.0.5" << "4000" << "115200"
                                    << -1 << "++LOOPBACK FLAG NOT 0 OR 1: 2";
        QTest::newRow("loopback empty") << QByteArray("10,0,0,5,4000,115200,\r\n") << true << "10.0.0.5" << "4000"
                                        << "115200" << -1 << "++LOOPBACK FLAG NOT 0 OR 1: ";
        // The flag is compared as text and not as a number, so 01 is refused although its value
        // would be 1.
        QTest::newRow("loopback 01") << QByteArray("10,0,0,5,4000,115200,01") << true << "10.0.0.5" << "4000"
                                     << "115200" << -1 << "++LOOPBACK FLAG NOT 0 OR 1: 01";
        // A speed the tunnel port cannot run at makes the file unusable.
        QTest::newRow("baud no number") << QByteArray("10,0,0,5,4000,fast,1") << false << "" << "" << "" << -1
                                        << "++INVALID BAUDRATE: fast";
        QTest::newRow("baud with text behind") << QByteArray("10,0,0,5,4000,9600x,1") << false << "" << "" << "" << -1
                                               << "++INVALID BAUDRATE: 9600x";
        QTest::newRow("baud zero") << QByteArray("10,0,0,5,4000,0,1") << false << "" << "" << "" << -1
                                   << "++INVALID BAUDRATE: 0";
        QTest::newRow("baud with sign") << QByteArray("10,0,0,5,4000,+9600,1") << false << "" << "" << "" << -1
                                        << "++INVALID BAUDRATE: +9600";
        QTest::newRow("baud empty") << QByteArray("10,0,0,5,4000,,1") << false << "" << "" << "" << -1
                                    << "++INVALID BAUDRATE: ";
        // 99999999999 is larger than 4294967295, the highest value of 32 bits. It has to be
        // refused and must not wrap to some speed that looks valid.
        QTest::newRow("baud beyond 32 bits") << QByteArray("10,0,0,5,4000,99999999999,1") << false << "" << "" << ""
                                             << -1 << "++INVALID BAUDRATE: 99999999999";
        QTest::newRow("baud above the fastest line") << QByteArray("10,0,0,5,4000,4000001,1") << false << "" << ""
                                                     << "" << -1 << "++INVALID BAUDRATE: 4000001";
        QTest::newRow("baud below the slowest line") << QByteArray("10,0,0,5,4000,49,1") << false << "" << "" << ""
                                                     << -1 << "++INVALID BAUDRATE: 49";
        // The limits belong to the range: 50 and 4000000 are accepted, while 49 and 4000001 in the
        // rows above are not.
        QTest::newRow("baud fastest line") << QByteArray("10,0,0,5,4000,4000000,1") << true << "10.0.0.5" << "4000"
                                           << "4000000" << 1 << "";
        QTest::newRow("baud slowest line") << QByteArray("10,0,0,5,4000,50,0") << true << "10.0.0.5" << "4000"
                                           << "50" << 0 << "";
        // The port goes into the box as it is; it is read where it is used.
        QTest::newRow("port no number") << QByteArray("10,0,0,5,40x0,115200,1") << true << "10.0.0.5" << "40x0"
                                        << "115200" << 1 << "";
    }
    void tunnelConnectionData()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, applies);
        QFETCH(QString, host);
        QFETCH(QString, tcpPort);
        QFETCH(QString, baudRate);
        QFETCH(int, loopback);
        QFETCH(QString, problem);

        const connectiondata::TunnelConnectionDataResult result = connectiondata::parseTunnelConnectionData(content);
        QCOMPARE(result.problem, problem);
        // Compared ahead of any access to the data, because QCOMPARE leaves the slot on failure
        // and the optional would otherwise be read while empty.
        QCOMPARE(result.data.has_value(), applies);
        // For a rejected file the remaining columns are mere fillers, and there is no data to
        // compare them with.
        if (!applies)
            return;
        QCOMPARE(result.data->host, host);
        QCOMPARE(result.data->tcpPort, tcpPort);
        QCOMPARE(result.data->baudRate, baudRate);
        // The file sets the speed alone. No parity, 8 data bits and 1 stop bit are the same for
        // each accepted file.
        QCOMPARE(result.data->lineSettings.toText(), baudRate + QStringLiteral(",n,8,1"));
        QCOMPARE(result.data->loopback.has_value(), loopback >= 0);
        if (loopback >= 0)
            QCOMPARE(*result.data->loopback, loopback == 1);
    }

    // Blanks and tabs around the number are taken off, while a line break, a sign or anything else
    // that is not a digit makes the text no port. 0 can stand for "no port" in the table because
    // the text "0" is refused too.
    void portNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port"); // 0: no port
        QTest::newRow("plain") << "4000" << 4000;
        QTest::newRow("blanks around") << "  4000 " << 4000;
        QTest::newRow("tab before") << "\t1500" << 1500;
        QTest::newRow("leading zeros") << "0080" << 80;
        QTest::newRow("lowest") << "1" << 1;
        QTest::newRow("highest") << "65535" << 65535;
        // One above the highest quint16. Converted without a range check it would wrap to 0.
        QTest::newRow("above the highest") << "65536" << 0;
        QTest::newRow("far above") << "99999999999999999999" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("blanks only") << "   " << 0;
        QTest::newRow("trailing text") << "4000abc" << 0;
        QTest::newRow("decimal point") << "40.5" << 0;
        QTest::newRow("negative") << "-1" << 0;
        QTest::newRow("plus sign") << "+80" << 0;
        QTest::newRow("blank inside") << "4 000" << 0;
        QTest::newRow("line break after") << "4000\r\n" << 0;
        // U+0663 counts as a decimal digit in Unicode, so a test with QChar::isDigit() alone would
        // let it through.
        QTest::newRow("digit outside ASCII") << QString::fromUtf8("4\u0663") << 0;
    }
    void portNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        const std::optional<quint16> number = connectiondata::portNumber(text);
        QCOMPARE(number.has_value(), port != 0);
        if (port != 0)
            QCOMPARE(int(*number), port);
    }

    void noPortNumberLineNamesTheText()
    {
        QCOMPARE(connectiondata::noPortNumberLine(QStringLiteral("40x0")), QStringLiteral("++TCP-PORT IS NO NUMBER: 40x0"));
    }

    // The ID is typed text, and whatever it holds has to stay inside the one file name under
    // /CAN/. Characters with a meaning in a URL are therefore percent-encoded.
    void connectIdStaysOneFileName_data()
    {
        QTest::addColumn<QString>("connectId");
        QTest::addColumn<QString>("path");
        QTest::newRow("serial number") << "0F0B1705" << "/CAN/0F0B1705.dat";
        QTest::newRow("dot-dot and slash") << "../x" << "/CAN/..%2Fx.dat";
        QTest::newRow("slash") << "a/b" << "/CAN/a%2Fb.dat";
        QTest::newRow("backslash") << "a\\b" << "/CAN/a%5Cb.dat";
        QTest::newRow("question mark") << "a?b" << "/CAN/a%3Fb.dat";
        QTest::newRow("hash") << "a#b" << "/CAN/a%23b.dat";
        // The percent sign is encoded itself and becomes %25. Otherwise the server would decode
        // %2e%2e to two dots.
        QTest::newRow("encoded dots") << "%2e%2e" << "/CAN/%252e%252e.dat";
        // Dots stay as they are. Together with the ending the segment reads "...dat", which is an
        // ordinary name and not a dot segment.
        QTest::newRow("dot-dot") << ".." << "/CAN/...dat";
        QTest::newRow("dot") << "." << "/CAN/..dat";
        QTest::newRow("blank") << "FF 12" << "/CAN/FF%2012.dat";
        QTest::newRow("placeholder") << "FF-12-FD-F9" << "/CAN/FF-12-FD-F9.dat";
    }
    void connectIdStaysOneFileName()
    {
        QFETCH(QString, connectId);
        QFETCH(QString, path);
        QCOMPARE(connectiondata::filePath(connectId), path);

        const QUrl url = connectiondata::fileUrl(QStringLiteral("updates.example"), 8080, connectId);
        QVERIFY(url.isValid());
        // Compares the bytes that go on the wire, which shows that QUrl neither encodes the path a
        // second time nor undoes the encoding.
        QCOMPARE(url.toEncoded(), QByteArray("http://updates.example:8080") + path.toLatin1());
        // A bare ? or # in the ID would end the path there, and the rest would go off as query or
        // fragment.
        QVERIFY(!url.hasQuery());
        QVERIFY(!url.hasFragment());
        // Removing dot segments finds none to remove.
        QCOMPARE(url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded), path);
        // The server decodes the path to /CAN/ and one file name.
        const QString decoded = url.path(QUrl::FullyDecoded);
        QCOMPARE(decoded, QStringLiteral("/CAN/") + connectId + QStringLiteral(".dat"));
    }

    // What a web server is really asked for, by the download the tunnel makes.
    void requestCarriesTheEncodedPath_data()
    {
        QTest::addColumn<QString>("connectId");
        QTest::addColumn<QString>("path");
        QTest::newRow("serial number") << "0F0B1705" << "/CAN/0F0B1705.dat";
        QTest::newRow("dot-dot and slash") << "../x" << "/CAN/..%2Fx.dat";
        QTest::newRow("question mark") << "a?b" << "/CAN/a%3Fb.dat";
        QTest::newRow("hash") << "a#b" << "/CAN/a%23b.dat";
        QTest::newRow("encoded dots") << "%2e%2e" << "/CAN/%252e%252e.dat";
        QTest::newRow("dot-dot") << ".." << "/CAN/...dat";
    }
    void requestCarriesTheEncodedPath()
    {
        QFETCH(QString, connectId);
        QFETCH(QString, path);
        TestWebServer server;
        QVERIFY(server.startHttp());
        // The route is registered under the encoded path, so a request for any other spelling does
        // not get this answer.
        server.setRoute(path, 200, "10,0,0,5,4000,115200,1\r\n");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("connectid.sys"));

        WebDownload web;
        // Port and route have to be set up by now: server.port() is read after startHttp().
        const QUrl url = connectiondata::fileUrl(QStringLiteral("127.0.0.1"), server.port(), connectId);
        const DownloadResult result = web.downloadToFile(url, target);
        QVERIFY2(result.ok, qPrintable(result.errorText));
        // Compares the whole list, so one request and no second one under a different path is what
        // passes.
        QCOMPARE(server.requestedPaths(), QStringList{path});
        // The download stores the body byte for byte, with its line ending. Parsing is a separate
        // step.
        QCOMPARE(readFile(target), QStringLiteral("10,0,0,5,4000,115200,1\r\n"));
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TunnelCodecTest)
#include "tst_tunnelcodec.moc"
