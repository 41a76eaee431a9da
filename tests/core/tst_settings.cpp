// Reading the settings file and what the user is told about it.
#include "core/commandline.h"
#include "core/settings.h"
#include "platform/secretstore.h"
#include "platform/webdownload.h"

#include <QTemporaryDir>
#include <QtTest>

// Checks how a settings file becomes an AppSettings plus a list of problems, and how
// settingsWarning turns these into the text for the user. Most tests write a small file into the
// shared temporary directory, pass its path to loadSettings and compare the fields, the problems
// or both. A value that cannot be used leaves the default in place and adds a problem. The last
// test leaves files aside and checks that SecretStore takes passwords from environment variables.
class SettingsTest : public QObject {
    Q_OBJECT
private:
    // Shared by all the tests and removed with its contents when the test object goes. Files of
    // one test are still there in the next, so a reused name such as key.ini must be written anew
    // before it is loaded.
    QTemporaryDir m_dir;

    // Replaces a file of the same name, since WriteOnly truncates, so a data row never sees the
    // text of the row before. Returns the full path, or an empty one if the file cannot be opened.
    // The text is flushed when the QFile goes out of scope, so the caller can load the file at
    // once.
    QString writeFile(const QString &name, const QByteArray &text)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(text);
        return file.fileName();
    }

private Q_SLOTS:
    void readsEveryKey()
    {
        // QFile does not create directories, so etc has to exist before the two files are written
        // into it.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("etc")));
        // The key file must be there, or loadSettings would report it and the check for no
        // problems would fail. A lone header line is enough, because loading does not judge
        // whether the content is a usable key.
        writeFile(QStringLiteral("etc/key.pem"), "-----BEGIN PUBLIC KEY-----\n");
        const QString path = writeFile(QStringLiteral("etc/zelkorva.ini"),
                                       "[General]\n"
                                       "UpdateServerHost=updates.example\n"
                                       "MakerWebServerHost=maker.example\n"
                                       "MailServerHost=mail.example\n"
                                       "MailServerPort=587\n"
                                       "MailUser=service\n"
                                       "ReportAddress=report@maker.example\n"
                                       "MailAllowPlainLogin=true\n"
                                       "ComPortDirectory=../ports\n"
                                       "PollMicroseconds=10\n"
                                       "CaCertificates=ca.pem\n"
                                       "HttpPort=8080\n"
                                       "HttpsPort=8443\n"
                                       "InstallerPublicKey=key.pem\n");
        const SettingsLoad load = loadSettings(path);
        QVERIFY2(load.problems.isEmpty(), qPrintable(load.problems.join(u'\n')));
        const AppSettings &s = load.settings;
        QCOMPARE(s.UpdateServerHost, QStringLiteral("updates.example"));
        QCOMPARE(s.MakerWebServerHost, QStringLiteral("maker.example"));
        QCOMPARE(s.MailServerHost, QStringLiteral("mail.example"));
        QCOMPARE(s.MailServerPort, 587);
        QCOMPARE(s.MailUser, QStringLiteral("service"));
        QCOMPARE(s.ReportAddress, QStringLiteral("report@maker.example"));
        QVERIFY(s.MailAllowPlainLogin);
        // Relative paths are taken from the settings file's directory.
        QCOMPARE(s.ComPortDirectory, m_dir.filePath(QStringLiteral("ports")));
        // No ca.pem was written, yet no problem was reported: loading resolves this path but does
        // not look for the file.
        QCOMPARE(s.CaCertificates, m_dir.filePath(QStringLiteral("etc/ca.pem")));
        QCOMPARE(s.PollMicroseconds, 10);
        QCOMPARE(s.HttpPort, 8080);
        QCOMPARE(s.HttpsPort, 8443);
        // Unlike the two paths above, this one stays as written; settingsDirectory, checked next,
        // holds the directory it is relative to.
        QCOMPARE(s.InstallerPublicKey, QStringLiteral("key.pem"));
        QCOMPARE(s.settingsDirectory, m_dir.filePath(QStringLiteral("etc")));
    }

    void badNumbersKeepTheirDefaults()
    {
        // There is no [General] line here, since keys at the top of the file count as well. 70000
        // lies above the highest port, 65535, and -1 below the lowest; a poll time of 0 is refused
        // too.
        const QString path = writeFile(QStringLiteral("bad.ini"),
                                       "MailServerPort=70000\nPollMicroseconds=0\nHttpPort=abc\nHttpsPort=-1\n");
        const SettingsLoad load = loadSettings(path);
        const AppSettings &s = load.settings;
        QCOMPARE(s.MailServerPort, 25);
        QCOMPARE(s.PollMicroseconds, 2);
        // 0 stands for "no port set": a URL then gets the usual port of its scheme, as the next
        // test shows.
        QCOMPARE(s.HttpPort, 0);
        QCOMPARE(s.HttpsPort, 0);
        // ... but never silently: each is named with its key and value.
        QCOMPARE(load.problems.size(), 4);
        for (const char *entry : {"MailServerPort=70000", "PollMicroseconds=0", "HttpPort=abc", "HttpsPort=-1"})
            QVERIFY2(load.problems.join(u'\n').contains(QLatin1String(entry)), entry);
        CommonOptions options;
        options.settingsFile = path;
        QVERIFY(settingsWarning(options, load).contains(QStringLiteral("PollMicroseconds=0")));
    }

    void webPortsFallBackToTheSchemesPort_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("port");   // the one a URL then gets
        QTest::newRow("HttpPort=-5") << QByteArray("HttpPort=-5") << "http" << 80;
        QTest::newRow("HttpPort=65536") << QByteArray("HttpPort=65536") << "http" << 80;
        QTest::newRow("HttpsPort=-1") << QByteArray("HttpsPort=-1") << "https" << 443;
        QTest::newRow("HttpsPort=x") << QByteArray("HttpsPort=x") << "https" << 443;
    }
    // Follows one bad port from the file to the URL. For HttpPort=65536, one above the highest
    // port, the setting becomes 0, the message must end by naming 80 as the standard for http, and
    // the URL must lead to port 80.
    void webPortsFallBackToTheSchemesPort()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, scheme);
        QFETCH(int, port);
        const SettingsLoad load = loadSettings(writeFile(QStringLiteral("ports.ini"), line + "\n"));
        QCOMPARE(load.problems.size(), 1);
        // The message names the port that really applies ...
        const QString problem = load.problems.first();
        QVERIFY2(problem.startsWith(QStringLiteral("Einstellung ") + QString::fromLatin1(line)), qPrintable(problem));
        QVERIFY2(problem.endsWith(QStringLiteral("es gilt %1, der Standard für %2.").arg(port).arg(scheme)), qPrintable(problem));
        // ... and a URL made from the settings goes there.
        const AppSettings &s = load.settings;
        const int setting = scheme == QLatin1String("http") ? s.HttpPort : s.HttpsPort;
        // QUrl::port(port) returns its argument when the URL names no port, so this check alone
        // would also pass for an explicit ":80". The next one asks without a default, and -1
        // proves that the URL leaves the port out.
        QCOMPARE(webServerUrl(scheme, QStringLiteral("server.example"), setting, QStringLiteral("/")).port(port), port);
        QCOMPARE(webServerUrl(scheme, QStringLiteral("server.example"), setting, QStringLiteral("/")).port(), -1);
    }

    // Keys that cannot take effect are named, each in one problem, and their
    // defaults stand; a value is never repeated, since it may be a password.
    void ineffectiveKeysAreNamed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("problems");   // a part of each
        QTest::addColumn<QString>("secretValue");    // never in a problem
        QTest::newRow("a typo")
            << QByteArray("ComPortDirectroy=ports\n")
            << QStringList{"Unbekannte Einstellung ComPortDirectroy gilt nicht. Gemeint: ComPortDirectory?"} << QString();
        // Key names are matched with their case, so mailuser is unknown, but it is close enough to
        // get a suggestion.
        QTest::newRow("another case")
            << QByteArray("[General]\nmailuser=service\n")
            << QStringList{"Unbekannte Einstellung mailuser gilt nicht. Gemeint: MailUser?"} << QString();
        QTest::newRow("nothing close") << QByteArray("Farbe=blau\n")
                                       << QStringList{"Unbekannte Einstellung Farbe gilt nicht."} << QString();
        // The first line is valid and stands outside the section, so only the key under [Mail]
        // makes a problem.
        QTest::newRow("another section")
            << QByteArray("UpdateServerHost=updates.example\n[Mail]\nMailServerHost=mail.example\n")
            << QStringList{"Einstellung MailServerHost unter [Mail] gilt nicht; die Einstellungen stehen unter [General]."}
            << QString();
        QTest::newRow("mail password")
            << QByteArray("MailUser=service\nMailPassword=Ge1heim\n")
            << QStringList{"Einstellung MailPassword gilt nicht in der Einstellungsdatei: ein Passwort kommt aus der "
                           "Umgebungsvariablen ZELKORVA_MAIL_PASSWORD oder aus dem Passwortspeicher "
                           "(zelkorva-cli secret set MailPassword)."}
            << "Ge1heim";
        // A password key gets the advice about passwords even under a foreign section, not the
        // message about [General] that MailServerHost gets above.
        QTest::newRow("catalogue key in a section")
            << QByteArray("[Keys]\nCatalogueKey=Kx7Qm2Lp9Wz4\n")
            << QStringList{"Einstellung CatalogueKey gilt nicht in der Einstellungsdatei: ein Passwort kommt aus der "
                           "Umgebungsvariablen ZELKORVA_CATALOGUE_KEY oder aus dem Passwortspeicher "
                           "(zelkorva-cli secret set CatalogueKey)."}
            << "Kx7Qm2Lp9Wz4";
        // The three parts may come in any order, as each is searched for in the joined text of all
        // problems.
        QTest::newRow("several")
            << QByteArray("Farbe=blau\nHttpPrt=8080\n[Alt]\nReportAddress=a@b.example\n")
            << QStringList{"Einstellung ReportAddress unter [Alt]", "Unbekannte Einstellung Farbe",
                           "Unbekannte Einstellung HttpPrt gilt nicht. Gemeint: HttpPort?"}
            << QString();
        QTest::newRow("top level and [General] alike")
            << QByteArray("UpdateServerHost=updates.example\n[General]\nMailUser=service\n") << QStringList{} << QString();
    }
    void ineffectiveKeysAreNamed()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, problems);
        QFETCH(QString, secretValue);
        const QString path = writeFile(QStringLiteral("keys.ini"), text);
        const SettingsLoad load = loadSettings(path);
        // The count guards against extra problems, which the search for the expected parts below
        // would not notice.
        QCOMPARE(load.problems.size(), problems.size());
        const QString all = load.problems.join(u'\n');
        // Without as_const the loop could detach the list, that is copy it, because a non-const Qt
        // container hands out writable iterators.
        for (const QString &part : std::as_const(problems))
            QVERIFY2(all.contains(part), qPrintable(all));
        // Every text contains the empty string, so without this condition the check would fail in
        // the rows that have no secret value.
        if (!secretValue.isEmpty())
            QVERIFY2(!all.contains(secretValue), qPrintable(all));
        // None of them took effect.
        const AppSettings &s = load.settings;
        // These are the fields that the misspelt or misplaced keys of the rows were aimed at.
        // UpdateServerHost and MailUser are not checked, because some rows set them validly.
        QVERIFY(s.ComPortDirectory.isEmpty());
        QVERIFY(s.MailServerHost.isEmpty());
        QVERIFY(s.ReportAddress.isEmpty());
        QCOMPARE(s.HttpPort, 0);
        // The window and the command line tell them at start.
        CommonOptions options;
        options.settingsFile = path;
        // For a file that could be read, the warning is exactly the problems joined by line feeds,
        // and so empty for the row without any.
        QCOMPARE(settingsWarning(options, load), all);
    }

    void plainLoginSetting_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("problem");
        // A missing key is the normal case and makes no problem, while the key with nothing after
        // the equals sign, further down, does.
        QTest::newRow("absent") << QByteArray() << false << false;
        QTest::newRow("true") << QByteArray("MailAllowPlainLogin=true") << true << false;
        QTest::newRow("1") << QByteArray("MailAllowPlainLogin=1") << true << false;
        // Case and surrounding blanks do not matter, so " True " counts as true.
        QTest::newRow("True, blanks around") << QByteArray("MailAllowPlainLogin = True ") << true << false;
        QTest::newRow("false") << QByteArray("MailAllowPlainLogin=false") << false << false;
        QTest::newRow("0") << QByteArray("MailAllowPlainLogin=0") << false << false;
        QTest::newRow("ja") << QByteArray("MailAllowPlainLogin=ja") << false << true;
        QTest::newRow("empty") << QByteArray("MailAllowPlainLogin=") << false << true;
        QTest::newRow("2") << QByteArray("MailAllowPlainLogin=2") << false << true;
    }

    // Sending a password without encryption has to be asked for plainly: true and 1 allow it,
    // while values such as ja or 2 leave it off and are reported. A mistake in the file therefore
    // ends in the stricter setting.
    void plainLoginSetting()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, allowed);
        QFETCH(bool, problem);
        const QString path = writeFile(QStringLiteral("plain.ini"), "[General]\n" + line + "\n");
        const SettingsLoad load = loadSettings(path);
        QCOMPARE(load.settings.MailAllowPlainLogin, allowed);
        QCOMPARE(load.problems.size(), problem ? 1 : 0);
        // Named with its key and value, and what stands instead.
        if (problem)
            QVERIFY2(load.problems.first().startsWith(QStringLiteral("Einstellung ") + QString::fromLatin1(line).trimmed())
                         && load.problems.first().contains(QStringLiteral("false")),
                     qPrintable(load.problems.first()));
    }

    void unreadableKeyFileIsReported()
    {
        const QString path = writeFile(QStringLiteral("key.ini"), "InstallerPublicKey=missing-key.pem\n");
        const SettingsLoad load = loadSettings(path);
        QCOMPARE(load.problems.size(), 1);
        QVERIFY2(load.problems.first().contains(QStringLiteral("missing-key.pem")), qPrintable(load.problems.first()));
        // Asking for the key again from the settings alone must fail in the same way, with no key
        // text.
        QVERIFY(installerPublicKey(load.settings).pem.isEmpty());
    }

    void keyFileIsReadWithinALimit_data()
    {
        QTest::addColumn<QString>("keyFile");     // the setting's value
        QTest::addColumn<qint64>("size");         // of a file made there; -1 for none
        QTest::addColumn<QString>("problem");     // a part of the problem; empty for none
        // The limit is inclusive: 1048576 bytes are accepted and 1048577, in the next row, are
        // not.
        QTest::newRow("a key of 1 MiB") << "big-key.pem" << qint64(1024 * 1024) << QString();
        QTest::newRow("1 MiB and a byte") << "huge-key.pem" << qint64(1024 * 1024 + 1) << "zu groß (mehr als 1 MiB)";
        // A device that never reaches its end; reading it whole would not finish, so it must be
        // refused for not being a regular file.
        QTest::newRow("/dev/zero") << "/dev/zero" << qint64(-1) << "keine gewöhnliche Datei";
        // The dot is the settings file's own directory, here the temporary one.
        QTest::newRow("a directory") << "." << qint64(-1) << "keine gewöhnliche Datei";
    }
    void keyFileIsReadWithinALimit()
    {
        QFETCH(QString, keyFile);
        QFETCH(qint64, size);
        QFETCH(QString, problem);
        // Rows with -1 name something that exists already, so nothing may be created or resized
        // for them.
        if (size >= 0) {
            QFile file(m_dir.filePath(keyFile));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
        }
        const QString path = writeFile(QStringLiteral("key.ini"), "InstallerPublicKey=" + keyFile.toUtf8() + "\n");
        const SettingsLoad load = loadSettings(path);
        if (problem.isEmpty()) {
            QVERIFY2(load.problems.isEmpty(), qPrintable(load.problems.join(u'\n')));
            // The size must match to the byte, so a key cut off at the limit would be noticed. The
            // file holds no real key, which loading does not mind.
            QCOMPARE(load.installerKey.pem.size(), size);
            return;
        }
        QCOMPARE(load.problems.size(), 1);
        QVERIFY2(load.problems.first().contains(QStringLiteral("InstallerPublicKey")), qPrintable(load.problems.first()));
        QVERIFY2(load.problems.first().contains(problem), qPrintable(load.problems.first()));
        QVERIFY(load.installerKey.pem.isEmpty());
    }

    void whatTheUserIsTold()
    {
        // An absent default file is normal.
        CommonOptions defaults;
        defaults.dataDir = m_dir.filePath(QStringLiteral("empty"));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("empty")));
        SettingsLoad load = loadSettings(settingsFilePath(defaults));
        // loadSettings reports a missing file in any case. It is settingsWarning that keeps quiet,
        // because the options show that the user did not name the file; in the next case the same
        // kind of failure is told.
        QVERIFY(!load.problems.isEmpty());
        QVERIFY(settingsWarning(defaults, load).isEmpty());

        // A file named on the command line that is not there is a mistake.
        CommonOptions named;
        named.settingsFile = m_dir.filePath(QStringLiteral("missing.ini"));
        load = loadSettings(settingsFilePath(named));
        QVERIFY(settingsWarning(named, load).contains(QStringLiteral("missing.ini")));
        QCOMPARE(load.settings.PollMicroseconds, 2);

        // A default file that is there but cannot be read.
        CommonOptions unreadable;
        unreadable.dataDir = m_dir.filePath(QStringLiteral("odd"));
        // A directory in place of the file exists but cannot be read as one. Unlike taking away
        // read permission, this also works when the tests run as root.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("odd/zelkorva.ini")));
        load = loadSettings(settingsFilePath(unreadable));
        QVERIFY(settingsWarning(unreadable, load).contains(QStringLiteral("nicht lesbar")));
    }

    void secretsComeFromTheEnvironment()
    {
        qputenv("ZELKORVA_MAIL_PASSWORD", "geheim");
        qputenv("ZELKORVA_CATALOGUE_KEY", "123456789012");
        const SecretStore secrets;
        QCOMPARE(secrets.read(QStringLiteral("MailPassword")).value, QStringLiteral("geheim"));
        const SecretResult key = secrets.catalogueKey();
        QVERIFY(key.ok);
        QCOMPARE(key.value, QStringLiteral("123456789012"));

        // The same SecretStore object is asked again after the variable has changed, so it must
        // look at the environment on each call and not keep what it found when it was made.
        qputenv("ZELKORVA_CATALOGUE_KEY", "");
        const SecretResult empty = secrets.catalogueKey();
        QVERIFY(!empty.ok);
        QVERIFY2(empty.errorText.contains(QStringLiteral("CatalogueKey")), qPrintable(empty.errorText));

        QVERIFY(!secrets.read(QStringLiteral("Unbekannt")).ok);
        // MailUser is an ordinary key of the settings file, so it must not be accepted as the name
        // of a secret.
        QVERIFY(!SecretStore::isKnown(QStringLiteral("MailUser")));
        // Environment variables belong to the whole process, so they are removed again for
        // whatever runs after this test.
        qunsetenv("ZELKORVA_MAIL_PASSWORD");
        qunsetenv("ZELKORVA_CATALOGUE_KEY");
    }
};

// Runs the slots with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
