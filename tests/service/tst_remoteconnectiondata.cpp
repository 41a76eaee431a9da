// The remote service's connection data: the reply's fields and the path it
// is asked for under.
#include "platform/webdownload.h"
#include "service/remoteconnectiondata.h"

#include "support/testwebserver.h"

#include <QtTest>

class RemoteConnectionDataTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("baudRate");
        // Fields 1 to 4 become the host, joined with dots, field 5 the port and field 6 the baud
        // rate, which stays text.
        QTest::newRow("six fields") << QByteArray("10,0,0,5,4000,115200") << true << "10.0.0.5" << 4000 << "115200";
        // The terminal shows the line break that ends the reply.
        QTest::newRow("ending line break stays in field 6")
            << QByteArray("10,0,0,5,4000,115200\r\n") << true << "10.0.0.5" << 4000 << "115200\r\n";
        QTest::newRow("further fields ignored")
            << QByteArray("10,0,0,5,4000,9600,x,y") << true << "10.0.0.5" << 4000 << "9600";
        QTest::newRow("blanks around the port") << QByteArray("10,0,0,5, 4000 ,115200") << true << "10.0.0.5" << 4000
                                                << "115200";
        // Only the port is read as a number; the other fields are taken whole.
        QTest::newRow("blanks in the address kept")
            << QByteArray("10, 0,0,5,4000, 115200") << true << "10. 0.0.5" << 4000 << " 115200";
        // Field 6 may be empty but must be there: the comma after 4000 makes the difference from
        // the row "five fields".
        QTest::newRow("empty field 6") << QByteArray("10,0,0,5,4000,") << true << "10.0.0.5" << 4000 << "";
        QTest::newRow("highest port") << QByteArray("10,0,0,5,65535,1") << true << "10.0.0.5" << 65535 << "1";
        // This would split into six fields with a valid port, so it is the '<' at the start that
        // has to give it away as a web page.
        QTest::newRow("web page") << QByteArray("<html>10,0,0,5,4000,115200</html>") << false << "" << 0 << "";
        QTest::newRow("web page, '<' alone") << QByteArray("<") << false << "" << 0 << "";
        QTest::newRow("empty") << QByteArray() << false << "" << 0 << "";
        QTest::newRow("five fields") << QByteArray("10,0,0,5,4000") << false << "" << 0 << "";
        QTest::newRow("line breaks are no separators")
            << QByteArray("10\r\n0\r\n0\r\n5\r\n4000\r\n115200") << false << "" << 0 << "";
        QTest::newRow("port no number") << QByteArray("10,0,0,5,abc,115200") << false << "" << 0 << "";
        // Blanks around the port are accepted, other characters are not: " 4000 " gives 4000,
        // "4000x" discards the whole reply.
        QTest::newRow("port with trailing text") << QByteArray("10,0,0,5,4000x,115200") << false << "" << 0 << "";
        QTest::newRow("port empty") << QByteArray("10,0,0,5,,115200") << false << "" << 0 << "";
        QTest::newRow("port zero") << QByteArray("10,0,0,5,0,115200") << false << "" << 0 << "";
        // One above the highest port. Together with the row for zero this fixes the range as 1 to
        // 65535; a value outside it must not wrap into a valid one.
        QTest::newRow("port too large") << QByteArray("10,0,0,5,65536,115200") << false << "" << 0 << "";
    }
    void reply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, found);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, baudRate);

        const std::optional<remoteconnectiondata::RemoteConnectionData> data =
            remoteconnectiondata::parseRemoteConnectionData(reply);
        QCOMPARE(data.has_value(), found);
        // Without data there is nothing to compare, and reading through the empty optional would
        // be undefined.
        if (!found)
            return;
        QCOMPARE(data->host, host);
        QCOMPARE(int(data->port), port);
        QCOMPARE(data->baudRate, baudRate);
    }

    void bytesAboveAsciiSurvive()
    {
        // Each byte becomes the character with the same number, 0xB5 giving U+00B5. Read as UTF-8
        // the two bytes would be invalid and would be replaced.
        const auto data = remoteconnectiondata::parseRemoteConnectionData(QByteArray("10,0,0,5,4000,\xB5\xFF"));
        QVERIFY(data);
        QCOMPARE(data->baudRate, QString(QChar(0xB5)) + QChar(0xFF));
    }

    void serialNumberStaysOneFileName_data()
    {
        QTest::addColumn<QString>("serialNumberText");
        QTest::addColumn<QString>("path");
        QTest::newRow("serial number") << "0F0B1705" << "/CAN/R_0F0B1705.dat";
        QTest::newRow("after a firmware update") << "KJS" << "/CAN/R_KJS.dat";
        // The slash is encoded, so the dots stay part of the name "R_..%2Fx.dat" and do not lead
        // out of /CAN.
        QTest::newRow("dot-dot and slash") << "../x" << "/CAN/R_..%2Fx.dat";
        QTest::newRow("question mark") << "a?b" << "/CAN/R_a%3Fb.dat";
        QTest::newRow("hash") << "a#b" << "/CAN/R_a%23b.dat";
        // The percent sign is encoded itself: "%2e" becomes "%252e", which a server decodes back
        // to "%2e" and not to a dot.
        QTest::newRow("percent") << "%2e%2e" << "/CAN/R_%252e%252e.dat";
    }
    void serialNumberStaysOneFileName()
    {
        QFETCH(QString, serialNumberText);
        QFETCH(QString, path);
        QCOMPARE(remoteconnectiondata::filePath(serialNumberText), path);
        // Port 0 stands for none given, so the URL carries no port. The comparison with the
        // encoded form also shows that building the URL does not encode the path a second time.
        const QUrl url = remoteconnectiondata::fileUrl(QStringLiteral("updates.example"), 0, serialNumberText);
        QCOMPARE(url.toEncoded(), QByteArray("http://updates.example") + path.toLatin1());
    }

    // The fetch the remote service makes, against a real server.
    void fetchAsksForThePath_data()
    {
        QTest::addColumn<QString>("serialNumberText");
        QTest::addColumn<QString>("path");
        QTest::newRow("serial number") << "0F0B1705" << "/CAN/R_0F0B1705.dat";
        QTest::newRow("dot-dot and slash") << "../../x" << "/CAN/R_..%2F..%2Fx.dat";
        QTest::newRow("question mark") << "a?b" << "/CAN/R_a%3Fb.dat";
    }
    void fetchAsksForThePath()
    {
        QFETCH(QString, serialNumberText);
        QFETCH(QString, path);
        TestWebServer server;
        QVERIFY(server.startHttp());
        // The route is set under the encoded path, and the request must arrive in that form to
        // match it.
        server.setRoute(path, 200, "10,0,0,5,4000,115200");

        WebDownload web;
        const WebTextResult reply =
            web.fetchText(remoteconnectiondata::fileUrl(QStringLiteral("127.0.0.1"), server.port(), serialNumberText));
        QVERIFY2(reply.ok, qPrintable(reply.errorText));
        // What the server received, so a change made to the path on its way through the web client
        // would show here, unlike in serialNumberStaysOneFileName().
        QCOMPARE(server.requestedPaths(), QStringList{path});
        const auto data = remoteconnectiondata::parseRemoteConnectionData(reply.body);
        QVERIFY(data);
        QCOMPARE(data->host, QStringLiteral("10.0.0.5"));
        QCOMPARE(int(data->port), 4000);
    }
};

QTEST_GUILESS_MAIN(RemoteConnectionDataTest)
#include "tst_remoteconnectiondata.moc"
