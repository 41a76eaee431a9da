// The program update check against a real HTTPS server on 127.0.0.1, with the
// real detached-signature check and key pairs made by `openssl` for this run;
// releases are signed with the very commands the README gives. The installer
// is a shell script that leaves a marker file behind, so a start can be seen,
// and writes its path and environment into it.
#include "service/programupdate.h"
#include "core/session.h"
#include "platform/installersignature.h"
#include "recordedreports.h"
#include "support/testcertificate.h"
#include "support/testwebserver.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

namespace {

// The tool's own version is HiddenFields::programmversion, "5".
const QString kInformationPath = QStringLiteral("/fwupdate/ZEL_KORVA.txt");
// The signature lies beside the installer under the same name plus ".sig". A complete run asks for
// the information file, the installer and the signature, in that order.
const QString kInstallerPath = QStringLiteral("/fwupdate/ZEL_KORVA-setup.exe");
const QString kSignaturePath = QStringLiteral("/fwupdate/ZEL_KORVA-setup.exe.sig");
const QString kInstallerDirectory = QStringLiteral("update");
const QString kInstallerFile = QStringLiteral("update/setup.exe");
// Relative, like the name inside the scripts, so the marker appears in the program directory only
// if the installer is started with that as its working directory.
const QString kMarkerFile = QStringLiteral("installer-ran");

const QByteArray kInstaller = "#!/bin/sh\n{ echo \"started $0\"; env; } > installer-ran\n";
// An older release, as a replay would offer it.
const QByteArray kOlderInstaller = "#!/bin/sh\necho old > installer-ran\n";

// How a release is signed, word for word as the README gives it; VERSION is
// field 1 of the information file as it will be offered.
const QString kSigningRecipe = QStringLiteral(
    "printf 'ZEL_KORVA installer %s\\n%s\\n' \"$VERSION\" \"$(sha256sum ZEL_KORVA-setup.exe | cut -d' ' -f1)\" > message.txt\n"
    "openssl pkeyutl -sign -rawin -inkey key.pem -in message.txt -out ZEL_KORVA-setup.exe.sig\n");

// The version here is field 2, the one meant for people: "6,1.06" asks about 1.06, while the
// comparison and the signature use the "6".
QString expectedQuestionText(const QString &version)
{
    return QStringLiteral("Auf dem Server befindet sich Softwareversion ") + version
           + QStringLiteral(". Soll die aktuelle Version runtergeladen und installiert werden?");
}

// Hidden and system entries are listed too, so that a forgotten temporary file or a dangling link
// makes a comparison fail. Sorting makes the result comparable with a literal list:
// "installer-ran" comes before "update".
QStringList entriesOf(const QString &directory)
{
    QStringList entries = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

} // namespace

using Outcome = ProgramUpdate::Outcome;
Q_DECLARE_METATYPE(ProgramUpdate::Outcome)

class ProgramUpdateTest : public QObject {
    Q_OBJECT
private:
    // The keys are made once in initTestCase() and shared by the tests. The directory is also
    // where openssl runs and where signBytesOnly() puts its files.
    QTemporaryDir m_keys;
    QString m_privateKey;
    QString m_otherPrivateKey;
    QByteArray m_publicKey;
    QByteArray m_otherPublicKey;

    TestCertificate m_certificate;
    // From here on the members are replaced by init() before each test row, so a test may change
    // them freely. A _data function runs before that and must not use them.
    std::unique_ptr<QTemporaryDir> m_programDir;
    std::unique_ptr<TestWebServer> m_server;
    AppSettings m_settings;
    RecordedReports m_view;

    // Returns an empty string on success, otherwise a text with the arguments and what openssl
    // wrote to stderr. The exit status is checked besides the exit code, because the code means
    // nothing after a crash.
    QString openssl(const QStringList &arguments)
    {
        QProcess process;
        process.setWorkingDirectory(m_keys.path());
        process.start(QStringLiteral("openssl"), arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("openssl %1 failed: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError()));
        return {};
    }

    // Makes "<name>.pem" and its public half; empty on success, else why not.
    QString makeKeyPair(const QString &name, QString *privateKey, QByteArray *publicKey)
    {
        *privateKey = m_keys.filePath(name + QStringLiteral(".pem"));
        const QString publicFile = m_keys.filePath(name + QStringLiteral("-pub.pem"));
        // Ed25519 signs the message itself, not a digest chosen by the caller, which is why the
        // signing commands pass -rawin and name no digest.
        QString problem = openssl({"genpkey", "-algorithm", "ed25519", "-out", *privateKey});
        // The public half is derived from the private key file, so this step makes sense only if
        // the first one succeeded; otherwise the first problem is the one returned.
        if (problem.isEmpty())
            problem = openssl({"pkey", "-in", *privateKey, "-pubout", "-out", publicFile});
        *publicKey = readFile(publicFile);
        return problem;
    }

    // The release's signature of `installer` offered as `version`, made by
    // the README's commands in a directory of their own.
    QByteArray sign(const QString &version, const QByteArray &installer, const QString &privateKey)
    {
        // The recipe uses fixed file names, so each call gets an empty directory. It is removed on
        // return, together with the copy of the private key.
        QTemporaryDir release;
        if (!writeFile(release.filePath(QStringLiteral("ZEL_KORVA-setup.exe")), installer)
            || !QFile::copy(privateKey, release.filePath(QStringLiteral("key.pem"))))
            return {};
        QProcess shell;
        shell.setWorkingDirectory(release.path());
        // Starting from the system environment keeps PATH, which the shell needs to find sha256sum
        // and openssl. The version travels as a variable that the recipe quotes, so blanks
        // survive: "  6" gives the line "ZEL_KORVA installer   6", with three blanks.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VERSION"), version);
        shell.setProcessEnvironment(environment);
        // With -e the shell stops if writing message.txt fails, instead of going on to openssl and
        // reporting just that command's exit code.
        shell.start(QStringLiteral("sh"), {QStringLiteral("-e"), QStringLiteral("-c"), kSigningRecipe});
        if (!shell.waitForFinished(30000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
            qWarning() << "signing failed:" << shell.readAllStandardError();
            return {};
        }
        return readFile(release.filePath(QStringLiteral("ZEL_KORVA-setup.exe.sig")));
    }

    // A signature of the installer's bytes alone, as releases were once signed.
    QByteArray signBytesOnly(const QByteArray &bytes, const QString &privateKey)
    {
        const QString message = m_keys.filePath(QStringLiteral("setup.bin"));
        const QString signature = message + QStringLiteral(".sig");
        // The file name is the same for every call, so a signature left by an earlier call could
        // otherwise be returned as the result of this one.
        QFile::remove(signature);
        if (!writeFile(message, bytes))
            return {};
        // The same kind of key and signature as in sign(), but the message is the installer
        // itself, without the line naming the version and without the hash.
        const QString problem = openssl({"pkeyutl", "-sign", "-inkey", privateKey, "-rawin", "-in", message, "-out", signature});
        if (!problem.isEmpty()) {
            qWarning() << problem;
            return {};
        }
        return readFile(signature);
    }

    // Points into the current test's program directory, so it is valid only once init() has run.
    QString programFile(const QString &name) const { return m_programDir->filePath(name); }

    // The server offers version 6 ("1.06") with the test installer, signed.
    void offerGenuineUpdate()
    {
        m_server->setRoute(kInformationPath, 200, "6,1.06");
        m_server->setRoute(kInstallerPath, 200, kInstaller);
        // The version given to sign() must be field 1 of the information file character for
        // character; a test that changes one has to change the other.
        m_server->setRoute(kSignaturePath, 200, sign(QStringLiteral("6"), kInstaller, m_privateKey));
    }

    // Runs one complete check as the tool would, with m_view standing in for the three interfaces
    // ProgramUpdate wants and giving `answer` to the question. The signature check is built on the
    // session's web client, so it is declared after the session and destroyed before it.
    Outcome runCheck(const InstallerKey &key, bool answer)
    {
        m_view.yes = answer;
        Session session(m_settings, m_programDir->path());
        const std::unique_ptr<InstallerSignatureCheck> check = makeInstallerSignatureCheck(session.web, key);
        return ProgramUpdate(session, *check, m_view, m_view, m_view).run();
    }
    // For keys given directly as PEM text. The problem stays empty, which differs from a key file
    // that could not be read.
    Outcome runCheck(const QByteArray &publicKey, bool answer) { return runCheck(InstallerKey{publicKey, {}}, answer); }

    // Call it after runCheck(). A failing QVERIFY2 leaves this helper but not the calling test;
    // the failure is recorded all the same.
    void verifyInstallerNeverRan()
    {
#ifdef Q_OS_LINUX
        // This process is a subreaper (initTestCase): whatever the tool starts,
        // detached or not, stays its child, running or unreaped, so a start
        // shows at once. Every process the test itself ran has been reaped.
        siginfo_t info{};
        // With WNOHANG, waitid() returns 0 both for an ended child and when children exist but are
        // still running, so 0 means "there is a child". Having none gives -1 with ECHILD; another
        // error counts as a child, so the test fails rather than passing unproven. WNOWAIT leaves
        // an ended child for the waitpid() loop in init().
        const bool anyChild = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
        QVERIFY2(!anyChild, "the installer was started");
#else
        // A started installer leaves its marker within moments; give it that long.
        QTest::qWait(500);
#endif
        // On Linux this still finds an installer that was started and already waited for by the
        // tool, which the look at the children cannot see.
        QVERIFY2(!QFile::exists(programFile(kMarkerFile)), "the installer was started");
    }

private Q_SLOTS:
    void initTestCase()
    {
#ifdef Q_OS_LINUX
        // Has to be set before a check runs: orphans go to this process instead of init only from
        // then on, and verifyInstallerNeverRan() relies on that.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
#endif
        // A failure in initTestCase() keeps QtTest from running the tests, so without a
        // certificate or keys they do not fail one by one for the wrong reason.
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
        QVERIFY(m_keys.isValid());
        QString problem = makeKeyPair(QStringLiteral("release"), &m_privateKey, &m_publicKey);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        problem = makeKeyPair(QStringLiteral("other"), &m_otherPrivateKey, &m_otherPublicKey);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(m_publicKey.startsWith("-----BEGIN PUBLIC KEY-----"));
        // With equal keys the row "signed with another key" would offer a valid signature.
        QVERIFY(m_publicKey != m_otherPublicKey);
    }

    void init()
    {
#ifdef Q_OS_LINUX
        // Installers started by the test before, which this process inherited.
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
#endif
        // A new directory for each row: the tests compare its complete list of entries, so nothing
        // may be left over from the row before.
        m_programDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_programDir->isValid());
        m_server = std::make_unique<TestWebServer>();
        QVERIFY(m_server->startHttps(m_certificate));
        // Back to the defaults first, because tests clear the host or the certificate or change
        // the ports, and the next row must not inherit that.
        m_settings = AppSettings{};
        m_settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        // The port is known only after the server has started, so this must follow startHttps().
        m_settings.HttpsPort = m_server->port();
        // The server presents the run's own test certificate, which verification accepts because
        // it is named here; onlyAVerifiedServerIsAsked() clears this to see the connection
        // refused.
        m_settings.CaCertificates = m_certificate.certificateFile();
        m_view = RecordedReports{};
    }

    void genuineInstallerIsStartedAndWindowCloses()
    {
        offerGenuineUpdate();
        // The tool's secrets are in its own environment; the installer's has none.
        qputenv("ZELKORVA_MAIL_PASSWORD", "mail-secret");
        qputenv("ZELKORVA_CATALOGUE_KEY", "catalogue-secret");
        // A variable that must get through. Without it, an installer started with an empty
        // environment would also pass the checks that the secrets are missing.
        qputenv("ZELKORVA_TEST_KEPT", "kept");
        const Outcome outcome = runCheck(m_publicKey, true);
        // Removed before the first QCOMPARE, because a failing comparison returns from the
        // function and would leave the variables set for the tests that follow.
        qunsetenv("ZELKORVA_MAIL_PASSWORD");
        qunsetenv("ZELKORVA_CATALOGUE_KEY");
        qunsetenv("ZELKORVA_TEST_KEPT");
        QCOMPARE(outcome, Outcome::InstallerStarted);

        QCOMPARE(m_view.questions.size(), 1);
        QCOMPARE(m_view.questions.first().title, QStringLiteral("Software-Update runterladen?"));
        QCOMPARE(m_view.questions.first().text, expectedQuestionText(QStringLiteral("1.06")));
        // The order matters: the window is disabled after the Yes and closes last. The tests of
        // refused updates expect the same list without "closeMainWindow".
        QCOMPARE(m_view.calls, (QStringList{"askYesNo", "setWindowEnabled 0", "closeMainWindow"}));
        QCOMPARE(m_server->requestedPaths(), (QStringList{kInformationPath, kInstallerPath, kSignaturePath}));
        // The download showed how far it was, and the display ended with it.
        QVERIFY(m_view.progress.size() >= 2);
        QVERIFY(m_view.progress.contains(std::pair<qint64, qint64>(kInstaller.size(), kInstaller.size())));
        QCOMPARE(m_view.progress.last(), (std::pair<qint64, qint64>(0, 0)));

        // Started in the program directory, from the copy that was checked.
        QTRY_VERIFY(QFile::exists(programFile(kMarkerFile)));
        // Waiting for the file alone is not enough, since the shell creates it empty. The variable
        // comes from env, which runs after echo, so the "started" line is there as well once this
        // is seen.
        QTRY_VERIFY(readFile(programFile(kMarkerFile)).contains("ZELKORVA_TEST_KEPT=kept"));
        const QByteArray ran = readFile(programFile(kMarkerFile));
        // $0 is the path the tool started, so this also shows that it was the full path of the
        // copy in the program directory. The file's content serves as the failure text.
        QVERIFY2(ran.startsWith("started " + QFile::encodeName(programFile(kInstallerFile)) + '\n'), ran.constData());
        QVERIFY2(!ran.contains("ZELKORVA_MAIL_PASSWORD") && !ran.contains("mail-secret"), ran.constData());
        QVERIFY2(!ran.contains("ZELKORVA_CATALOGUE_KEY") && !ran.contains("catalogue-secret"), ran.constData());
        QCOMPARE(readFile(programFile(kInstallerFile)), kInstaller);
        // Nobody else may write where the installer waits.
        QCOMPARE(QFileInfo(programFile(kInstallerDirectory)).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser | QFileDevice::ExeUser);
        // The signature is never stored.
        QCOMPARE(entriesOf(m_programDir->path()), (QStringList{kMarkerFile, kInstallerDirectory}));
        QCOMPARE(entriesOf(programFile(kInstallerDirectory)), QStringList{QStringLiteral("setup.exe")});
    }

    // Field 1 is signed as it stands, blanks and letters included.
    void versionIsSignedAsOffered_data()
    {
        // The signed version is a column of its own, so a row shows which text the signature has
        // to cover next to what the server sends.
        QTest::addColumn<QByteArray>("information");
        QTest::addColumn<QString>("signedVersion");
        QTest::newRow("plain") << QByteArray("6,1.06") << "6";
        QTest::newRow("leading blanks") << QByteArray("  6,1.06") << "  6";
        // Two readings of one field: the comparison takes the leading number, 6.5, which is above
        // 5, while the signature covers the whole text "6.5abc".
        QTest::newRow("number with letters") << QByteArray("6.5abc,1.06") << "6.5abc";
    }
    void versionIsSignedAsOffered()
    {
        QFETCH(QByteArray, information);
        QFETCH(QString, signedVersion);
        m_server->setRoute(kInformationPath, 200, information);
        m_server->setRoute(kInstallerPath, 200, kInstaller);
        m_server->setRoute(kSignaturePath, 200, sign(signedVersion, kInstaller, m_privateKey));
        QCOMPARE(runCheck(m_publicKey, true), Outcome::InstallerStarted);
        QTRY_VERIFY(QFile::exists(programFile(kMarkerFile)));
    }

    void olderInstallerIsReplaced()
    {
        QVERIFY(QDir(m_programDir->path()).mkdir(kInstallerDirectory));
        // The mode mkdir() gives depends on the umask, and a directory open to group or others is
        // refused, as unsafeInstallerDirectoryIsRefused() shows. Without this line the run could
        // end there instead of replacing the file.
        QVERIFY(QFile::setPermissions(programFile(kInstallerDirectory),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(writeFile(programFile(kInstallerFile), "#!/bin/sh\necho old > old-installer-ran\n"));
        offerGenuineUpdate();
        QCOMPARE(runCheck(m_publicKey, true), Outcome::InstallerStarted);
        QTRY_VERIFY(QFile::exists(programFile(kMarkerFile)));
        QCOMPARE(readFile(programFile(kInstallerFile)), kInstaller);
        // The leftover script writes a marker of its own, so a start of the old copy would be
        // noticed even though the new one ran as well.
        QVERIFY(!QFile::exists(programFile(QStringLiteral("old-installer-ran"))));
    }

    void untrustedInstallerIsDeleted_data()
    {
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("information");
        QTest::addColumn<QByteArray>("installer");
        QTest::addColumn<int>("signatureStatus");
        QTest::addColumn<QByteArray>("signature");

        const QByteArray offer = "6,1.06";
        // Data functions run once, after initTestCase() and before init(), so the keys can be used
        // here but the server cannot.
        const QByteArray genuine = sign(QStringLiteral("6"), kInstaller, m_privateKey);
        // Several rows reuse this signature and expect a refusal for another reason, such as a
        // missing key. Were it empty, they would be refused for that and prove nothing.
        QVERIFY(!genuine.isEmpty());
        QTest::newRow("no signature on the server") << m_publicKey << offer << kInstaller << 404 << QByteArray();
        QTest::newRow("signature of other bytes")
            << m_publicKey << offer << kInstaller << 200 << sign(QStringLiteral("6"), kInstaller + "# changed\n", m_privateKey);
        QTest::newRow("signature of the installer's bytes alone")
            << m_publicKey << offer << kInstaller << 200 << signBytesOnly(kInstaller, m_privateKey);
        // The hash line of the signed message matches and the version line does not: signed as 7,
        // offered as 6.
        QTest::newRow("signature for another version")
            << m_publicKey << offer << kInstaller << 200 << sign(QStringLiteral("7"), kInstaller, m_privateKey);
        // An old release with its own genuine signature, offered as newer.
        QTest::newRow("older installer replayed as version 6")
            << m_publicKey << offer << kOlderInstaller << 200 << sign(QStringLiteral("4"), kOlderInstaller, m_privateKey);
        // Field 1 is " 6" and still counts as 6, so the update is offered and downloaded; the
        // signature covers "6" without the blank and does not fit.
        QTest::newRow("version signed without its blanks")
            << m_publicKey << QByteArray(" 6,1.06") << kInstaller << 200 << genuine;
        QTest::newRow("signed with another key")
            << m_publicKey << offer << kInstaller << 200 << sign(QStringLiteral("6"), kInstaller, m_otherPrivateKey);
        QTest::newRow("empty signature") << m_publicKey << offer << kInstaller << 200 << QByteArray();
        // An Ed25519 signature has 64 bytes, so 63 are offered here.
        QTest::newRow("signature cut short") << m_publicKey << offer << kInstaller << 200 << genuine.chopped(1);
        // No key means that nothing can be verified, and the installer is refused; an unset key
        // does not switch the check off.
        QTest::newRow("no public key") << QByteArray() << offer << kInstaller << 200 << genuine;
        QTest::newRow("blank public key") << QByteArray(" \n") << offer << kInstaller << 200 << genuine;
        QTest::newRow("public key not readable")
            << QByteArray("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n") << offer << kInstaller << 200
            << genuine;
    }
    // The key file named in the settings cannot be read: the genuine
    // installer is refused all the same, and the reason is the file.
    void unreadableKeyFileIsNamed()
    {
        offerGenuineUpdate();
        AppSettings settings;
        settings.InstallerPublicKey = QStringLiteral("keys/none.pem");
        // The key directory has no "keys" subdirectory, so the relative path leads to a file that
        // does not exist.
        settings.settingsDirectory = m_keys.path();
        const InstallerKey key = installerPublicKey(settings);
        QVERIFY(key.pem.isEmpty());
        QVERIFY2(key.problem.contains(QStringLiteral("none.pem")), qPrintable(key.problem));
        Session session(m_settings, m_programDir->path());
        const std::unique_ptr<InstallerSignatureCheck> check = makeInstallerSignatureCheck(session.web, key);
        // Called directly, because Outcome does not carry a reason. No installer has been
        // downloaded at this point; the expected answer is the key's own problem, passed on
        // unchanged.
        const SignatureVerdict verdict = check->verify(DownloadedInstaller{
            programFile(kInstallerFile), m_server->url(kInstallerPath), QStringLiteral("6"),
            QCryptographicHash::hash(kInstaller, QCryptographicHash::Sha256)});
        QVERIFY(!verdict.trusted);
        QCOMPARE(verdict.why, key.problem);
        // The same key through the complete run, where the signature on the server is genuine and
        // the refusal can come only from the key.
        QCOMPARE(runCheck(key, true), Outcome::SignatureRejected);
        verifyInstallerNeverRan();
    }
    void untrustedInstallerIsDeleted()
    {
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, information);
        QFETCH(QByteArray, installer);
        QFETCH(int, signatureStatus);
        QFETCH(QByteArray, signature);
        m_server->setRoute(kInformationPath, 200, information);
        m_server->setRoute(kInstallerPath, 200, installer);
        m_server->setRoute(kSignaturePath, signatureStatus, signature);

        QCOMPARE(runCheck(publicKey, true), Outcome::SignatureRejected);
        // Shows that the refusal came after the download; a run that stopped earlier would leave
        // the directory just as empty.
        QVERIFY(m_server->requestedPaths().contains(kInstallerPath));
        // Silent: the question, the disabled window, and nothing else.
        QCOMPARE(m_view.calls, (QStringList{"askYesNo", "setWindowEnabled 0"}));
        // The update directory that was made for the download has to go too, not just the file in
        // it.
        QCOMPARE(entriesOf(m_programDir->path()), QStringList{});
        verifyInstallerNeverRan();
    }

    void declinedDownloadsNothing()
    {
        offerGenuineUpdate();
        QCOMPARE(runCheck(m_publicKey, false), Outcome::Declined);
        QCOMPARE(m_view.calls, QStringList{"askYesNo"});
        QCOMPARE(m_server->requestedPaths(), QStringList{kInformationPath});
        // The update directory is not made before the question has been answered with Yes.
        QCOMPARE(entriesOf(m_programDir->path()), QStringList{});
    }

    void questionOnlyForNewerVersion_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The text expected in the question, which is field 2 exactly as sent, and at the same
        // time the switch between the two outcomes.
        QTest::addColumn<QString>("askedVersion");   // empty: no question

        const QString local = QStringLiteral("127.0.0.1");
        QTest::newRow("newer") << local << false << 200 << QByteArray("6,1.06") << "1.06";
        QTest::newRow("leading number of field 1") << local << false << 200 << QByteArray("6.5abc,1.06") << "1.06";
        QTest::newRow("leading blanks") << local << false << 200 << QByteArray("  6,1.06") << "1.06";
        // The comparison keeps decimals: 5.001 is above 5, while a comparison of whole numbers
        // would see 5 and 5.
        QTest::newRow("just above") << local << false << 200 << QByteArray("5.001,5.001") << "5.001";
        QTest::newRow("only field 2 is named") << local << false << 200 << QByteArray("6,1.06,beta") << "1.06";
        // The fields are split at the comma without trimming, so the blank before "2.0" reaches
        // the question.
        QTest::newRow("field 2 as sent") << local << false << 200 << QByteArray("7, 2.0 neu") << " 2.0 neu";
        QTest::newRow("equal") << local << false << 200 << QByteArray("5,1.05") << "";
        QTest::newRow("equal, decimal") << local << false << 200 << QByteArray("5.0,1.05") << "";
        QTest::newRow("older") << local << false << 200 << QByteArray("4,x") << "";
        // The sign counts: -6 is below 5 although its digits are not.
        QTest::newRow("negative") << local << false << 200 << QByteArray("-6,x") << "";
        // The number alone would be newer, but without field 2 there is no version to ask about,
        // so nothing is offered.
        QTest::newRow("no comma") << local << false << 200 << QByteArray("6") << "";
        QTest::newRow("no number") << local << false << 200 << QByteArray("abc,1") << "";
        QTest::newRow("empty") << local << false << 200 << QByteArray() << "";
        // The body would offer an update; the status decides that it is not looked at.
        QTest::newRow("not found") << local << false << 404 << QByteArray("6,1.06") << "";
        QTest::newRow("server error") << local << false << 500 << QByteArray("6,1.06") << "";
        QTest::newRow("server down") << local << true << 200 << QByteArray("6,1.06") << "";
        QTest::newRow("no update server set") << QString() << false << 200 << QByteArray("6,1.06") << "";
    }
    void questionOnlyForNewerVersion()
    {
        QFETCH(QString, host);
        QFETCH(bool, serverDown);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, askedVersion);
        m_settings.UpdateServerHost = host;
        m_server->setRoute(kInformationPath, status, body);
        // Closed after init() has put its port into the settings, so the tool tries a port where
        // the test server no longer listens.
        if (serverDown)
            m_server->close();

        // Answered No, so an offered update goes no further than the question.
        const Outcome outcome = runCheck(m_publicKey, false);
        if (askedVersion.isEmpty()) {
            QCOMPARE(outcome, Outcome::NoUpdate);
            // Not even an error message: a failed request looks to the user like a program that is
            // up to date.
            QCOMPARE(m_view.calls, QStringList{});
        } else {
            QCOMPARE(outcome, Outcome::Declined);
            QCOMPARE(m_view.questions.size(), 1);
            QCOMPARE(m_view.questions.first().text, expectedQuestionText(askedVersion));
        }
        // The condition is (no host or server down); in both cases no request may arrive.
        // Otherwise the information file is asked for exactly once, whatever its content or
        // status.
        const QStringList expectedRequests = host.isEmpty() || serverDown ? QStringList{} : QStringList{kInformationPath};
        QCOMPARE(m_server->requestedPaths(), expectedRequests);
        QCOMPARE(entriesOf(m_programDir->path()), QStringList{});
    }

    void failedDownloadLeavesNoInstaller_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("broken");
        QTest::newRow("not found") << 404 << false;
        QTest::newRow("server error") << 500 << false;
        QTest::newRow("broken half way") << 200 << true;
        QTest::newRow("more than 256 MiB announced") << 200 << true;
        QTest::newRow("more than 256 MiB streamed") << 200 << true;
    }
    void failedDownloadLeavesNoInstaller()
    {
        QFETCH(int, status);
        QFETCH(bool, broken);
        // Information file and signature are good in each row; just the installer's route is
        // replaced below, so the failure can come only from the download.
        offerGenuineUpdate();
        // Three rows share status 200 and broken = true, so the end of the row's name picks the
        // route; renaming a row can change what it tests. The two oversized offers are one byte
        // above kInstallerLimit: one announces that size while holding just the small script, the
        // other delivers it.
        const QByteArray tag = QTest::currentDataTag();
        if (tag.endsWith("announced"))
            m_server->setBrokenRoute(kInstallerPath, kInstaller, ProgramUpdate::kInstallerLimit + 1);
        else if (tag.endsWith("streamed"))
            m_server->setGeneratedRoute(kInstallerPath, ProgramUpdate::kInstallerLimit + 1, false);
        else if (broken)
            m_server->setBrokenRoute(kInstallerPath, kInstaller.left(10), kInstaller.size());
        else
            m_server->setRoute(kInstallerPath, status, kInstaller);

        QCOMPARE(runCheck(m_publicKey, true), Outcome::DownloadFailed);
        QCOMPARE(m_view.calls, (QStringList{"askYesNo", "setWindowEnabled 0"}));
        // After a failed download the signature is not asked for.
        QCOMPARE(m_server->requestedPaths(), (QStringList{kInformationPath, kInstallerPath}));
        QCOMPARE(entriesOf(m_programDir->path()), QStringList{});
        verifyInstallerNeverRan();
    }

    // Where the installer waits must be the tool's own: anything else is
    // refused before a byte is downloaded, and nothing is repaired.
    void unsafeInstallerDirectoryIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link to another directory") << "link";
        QTest::newRow("a file") << "file";
        QTest::newRow("open to the group") << "group";
        QTest::newRow("open to all") << "others";
        QTest::newRow("program directory writable by all") << "parent";
        QTest::newRow("owned by another user") << "owner";
    }
    void unsafeInstallerDirectoryIsRefused()
    {
        QFETCH(QString, kind);
        const QString directory = programFile(kInstallerDirectory);
        // The target of the link. It has to be empty at the end, which shows that nothing was
        // written through the link.
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere.path(), directory));
        } else if (kind == QLatin1String("file")) {
            QVERIFY(writeFile(directory, "not a directory"));
        } else if (kind == QLatin1String("parent")) {
            // No update directory is made in this case: the mode of the directory above must be
            // enough for the refusal, since whoever can write there could exchange the one below.
            QCOMPARE(::chmod(QFile::encodeName(m_programDir->path()).constData(), 0777), 0);
        } else {
            QVERIFY(QDir(m_programDir->path()).mkdir(kInstallerDirectory));
            // Each kind opens one thing: 0770 the group, 0707 the others. "owner" keeps 0700, so
            // the foreign owner is the sole reason left. Set with chmod() because the umask would
            // alter a mode given to mkdir().
            const mode_t mode = kind == QLatin1String("group") ? 0770 : kind == QLatin1String("others") ? 0707 : 0700;
            QCOMPARE(::chmod(QFile::encodeName(directory).constData(), mode), 0);
            if (kind == QLatin1String("owner")) {
                if (::geteuid() != 0)
                    QSKIP("giving a directory to another user needs root");
                QCOMPARE(::chown(QFile::encodeName(directory).constData(), 65534, 65534), 0);
            }
        }
        // Taken after the preparation, so the comparison below shows that the refused entry was
        // neither removed nor joined by another.
        const QStringList before = entriesOf(m_programDir->path());
        offerGenuineUpdate();

        QCOMPARE(runCheck(m_publicKey, true), Outcome::UnsafeDirectory);
        // The refusal falls between the information file and the installer.
        QCOMPARE(m_server->requestedPaths(), QStringList{kInformationPath});
        QCOMPARE(entriesOf(m_programDir->path()), before);
        QCOMPARE(entriesOf(elsewhere.path()), QStringList{});
        verifyInstallerNeverRan();
        ::chmod(QFile::encodeName(m_programDir->path()).constData(), 0700);
    }

    // The update server is asked over HTTPS only, with its certificate verified.
    void onlyAVerifiedServerIsAsked_data()
    {
        QTest::addColumn<bool>("plainHttp");
        QTest::newRow("server speaks plain HTTP") << true;
        QTest::newRow("certificate not trusted") << false;
    }
    void onlyAVerifiedServerIsAsked()
    {
        QFETCH(bool, plainHttp);
        if (plainHttp) {
            m_server = std::make_unique<TestWebServer>();
            QVERIFY(m_server->startHttp());
            m_settings.HttpsPort = m_server->port();
            // Both ports lead to the plain server, so a fallback from HTTPS to HTTP would reach it
            // and show up in requestedPaths().
            m_settings.HttpPort = m_server->port();
        } else {
            m_settings.CaCertificates.clear();
            // ignoreMessage() also fails the test if the message does not come, so this demands
            // that the TLS error is logged.
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("TLS error")));
        }
        // Routes belong to the server object, so they are set after it may have been replaced.
        offerGenuineUpdate();
        QCOMPARE(runCheck(m_publicKey, true), Outcome::NoUpdate);
        QCOMPARE(m_view.calls, QStringList{});
        QCOMPARE(m_server->requestedPaths(), QStringList{});
    }

    void installerPublicKeyPem_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("PEM text") << QString::fromLatin1(m_publicKey) << m_publicKey;
        QTest::newRow("relative path") << "keys/release.pem" << m_publicKey;
        // The file makeKeyPair() wrote for the second pair; expecting the other key shows that the
        // settings directory was not searched instead.
        QTest::newRow("absolute path") << m_keys.filePath(QStringLiteral("other-pub.pem")) << m_otherPublicKey;
        QTest::newRow("missing file") << "keys/none.pem" << QByteArray();
        // An unset key gives neither a key nor a problem; a problem is reported for a named file
        // that cannot be read.
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void installerPublicKeyPem()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        const bool missingFile = value.endsWith(QLatin1String("none.pem"));
        // The settings directory is not the working directory.
        QTemporaryDir settingsDir;
        QVERIFY(QDir(settingsDir.path()).mkdir(QStringLiteral("keys")));
        // The right key lies under the settings directory, so "keys/release.pem" is found only if
        // relative paths are resolved from there.
        QVERIFY(writeFile(settingsDir.filePath(QStringLiteral("keys/release.pem")), m_publicKey));
        QVERIFY(QDir::currentPath() != settingsDir.path());
        AppSettings settings;
        settings.InstallerPublicKey = value;
        settings.settingsDirectory = settingsDir.path();
        const InstallerKey key = installerPublicKey(settings);
        QCOMPARE(key.pem, expected);
        QCOMPARE(key.problem.isEmpty(), !missingFile);
    }
};

QTEST_GUILESS_MAIN(ProgramUpdateTest)
#include "tst_programupdate.moc"
