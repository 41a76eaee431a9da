// The configuration window, headless, driven through its controls' object
// names, over a copy of the sample catalogue in a temporary program
// directory. Modal boxes are answered by timers; any other dialog is closed
// by a watchdog and fails the test.
#include "windows/form2.h"

#include "windows/twips.h"
#include "config/configimage.h"
#include "config/textscrambler.h"
#include "core/session.h"

#include "dialoganswers.h"
#include "samplecatalogue.h"
#include "screenreader.h"
#include "support/imagelayout.h"
#include "support/testfiles.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

const QString kTestKey = samplecatalogue::kKey;
const QString kSerial = QStringLiteral("0F0B1705");
// Numbers in this window use a decimal comma, so "11,5" has to be read and written under a German
// locale whatever the machine is set to. The same locale writes the stored image and becomes the
// default for the run.
const QLocale kGerman(QLocale::German, QLocale::Germany);

using namespace imagelayout;

} // namespace

using namespace dialoganswers;

// Test fixture for Form2. init() gives a test its own program directory, session and stored image;
// the test then opens a window with openWindow(), or with makeWindow() when it must look or change
// something before opening. The window's two callbacks write what they saw into the members below,
// so a test can click a button and compare afterwards.
class Form2Test : public QObject {
    Q_OBJECT
private:
    // Declared in order of dependence: the session works on the directory and the window holds on
    // to the session. Members are destroyed in reverse order, which keeps that order intact even
    // without cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Form2> m_window;
    dialoganswers::Watchdog m_watchdog;

    // What the callbacks saw.
    int m_uploads = 0;
    // Counted rather than flagged, so that a second call of the callback shows up as 2 instead of
    // passing unnoticed.
    int m_closes = 0;
    QString m_uploadedPath;
    QByteArray m_uploadedImage;
    bool m_hiddenDuringUpload = false;

    QString file(const QString &name) const { return m_dir->filePath(name); }
    QString eep() const { return file(kSerial + QStringLiteral(".eep")); }
    QString tmp() const { return file(kSerial + QStringLiteral(".tmp")); }

    // Uses the resolution of the window's own screen, so m_window must exist. A twip is 1/1440
    // inch: at 96 dpi 15 twips make one pixel, and 5310 twips become 354 pixels.
    int px(int twips) const { return twipsToPixels(twips, m_window->screen()->logicalDotsPerInch()); }

    // Looks a control up by object name and type together, so the right name with the wrong type
    // also finds nothing. The result is then null; callers use it directly, and the warning leaves
    // the name in the output before they do.
    template<typename T>
    T *control(const QString &name) const
    {
        T *found = m_window->findChild<T *>(name);
        if (!found)
            qWarning() << "no control" << name;
        return found;
    }
    QComboBox *list(int index) const { return control<QComboBox>(QStringLiteral("displayzeile%1").arg(index)); }
    QCheckBox *option(int index) const { return control<QCheckBox>(QStringLiteral("Check1_%1").arg(index)); }

    // A ".eep" of the third vehicle: lines "Öltemperatur", "Lambda Bank 1",
    // "Drehzahl", "Motorlast", "Tankinhalt", "Zündwinkel", switch
    // "Sportmodus", all three options on, 11,5 V, "MITTEL", every 7 seconds.
    bool writeStoredImage()
    {
        // The catalogue files are stored scrambled, so the text is decoded with the test key
        // before it is parsed. This needs the copy that init() makes first.
        const QString plain = CodeDecode(txt_ReadAll(file(QStringLiteral("sturmvogel.txt"))), kTestKey);
        const VehicleCatalogue vehicle = vehiclecatalogue::parseVehicleFile(plain);
        ConfigChoices choices;
        // Positions in the vehicle's list of measured values, one for each display line: 2 is
        // "Öltemperatur", 0 is "Drehzahl". They depend on the order in the sample file, and so do
        // the texts that opensWithThePresets() expects.
        const int lines[] = {2, 8, 0, 11, 10, 7};
        for (int line = 0; line < 6; ++line)
            choices.displayLines[line] = vehicle.measuredValues.value(lines[line]);
        choices.switchEntry = vehicle.switchEntries.value(2);
        choices.klemme15 = vehicle.klemme15;
        choices.feldregeneration = vehicle.feldregeneration;
        choices.displayAtIgnitionOff = true;
        choices.undervoltageWarning = true;
        choices.sleepAfter24h = true;
        choices.threshold = QStringLiteral("11,5");
        // Positions count from 0 as in the combo boxes: 2 is the third speed, "MITTEL". For
        // paging, 0 means no switching, so 7 stands for seven seconds.
        choices.speedPosition = 2;
        choices.pagingPosition = 7;
        // A file of the full size is put in place first, and the choices are then written into it.
        // Bytes the choices don't touch therefore start out as zero.
        if (!writeFile(eep(), QByteArray(kEepSize, '\0')))
            return false;
        return WriteConfigImage(eep(), choices, kGerman).ok;
    }

    // Builds the window without opening it. The session fields are set before the constructor
    // runs, so the window finds serial, device type and build stage in place from the start.
    void makeWindow(const QString &deviceType, const QString &buildStage)
    {
        m_session->fields.fwupdateser = kSerial;
        m_session->fields.ECUTYP = deviceType;
        m_session->fields.btversion = buildStage;
        m_window = std::make_unique<Form2>(
            *m_session, kTestKey,
            [this] {
                // The file is read inside the callback, which captures its content at the moment
                // of the upload, whatever happens to it later. The lambda looks at m_window when
                // it is called, so it relies on the construction being finished by then.
                ++m_uploads;
                m_uploadedPath = m_session->fields.eepromdirect;
                m_uploadedImage = readFile(m_uploadedPath);
                m_hiddenDuringUpload = !m_window->isVisible();
            },
            [this] { ++m_closes; });
    }

    // The defaults are a device type that matches the third vehicle and a build stage late enough
    // for every control to be enabled. Tests override just the value they are about.
    void openWindow(const QString &deviceType = QStringLiteral("2"), const QString &buildStage = QStringLiteral("200"))
    {
        makeWindow(deviceType, buildStage);
        m_window->open();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set once before any widget is created, because widgets and QLocale objects made without
        // a locale of their own take the default at that time.
        QLocale::setDefault(kGerman);
    }

    void init()
    {
        // The order matters: the catalogue is copied into the directory first, since
        // writeStoredImage() reads a vehicle file from there.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(samplecatalogue::copyInto(m_dir->path()));
        m_session = std::make_unique<Session>(AppSettings{}, m_dir->path());
        QVERIFY(writeStoredImage());
        // Qt Test runs all test functions and data rows on one object, so counts and captured data
        // of the previous run are still there and have to be cleared.
        m_uploads = 0;
        m_closes = 0;
        m_uploadedPath.clear();
        m_uploadedImage.clear();
        m_hiddenDuringUpload = false;
        m_watchdog.reset();
    }

    void cleanup()
    {
        // Torn down in reverse order of creation, as the window refers to the session. The
        // watchdog is asked last, so a dialog that appears while the window is being destroyed
        // still fails the test.
        m_window.reset();
        m_session.reset();
        m_dir.reset();
        QVERIFY2(m_watchdog.unexpected().isEmpty(),
                 qPrintable(QStringLiteral("unexpected dialog: ") + m_watchdog.unexpected().join(u'|')));
    }

    void reportsAsAWindow_data() { addListeningRows(); }

    // A screen reader meets a window named by its caption, with the frames in it.
    void reportsAsAWindow()
    {
        QFETCH(bool, listening);
        if (listening && !ScreenReader::available())
            QSKIP("this build cannot switch Qt's accessibility on");
        // The reader is switched on before the window is built and stays on until the function
        // ends, so the window goes through construction, opening and checks with accessibility
        // active. Without the "listening" row the optional stays empty.
        std::optional<ScreenReader> reader;
        if (listening)
            reader.emplace();
        openWindow();
        verifyReportsAsWindow(m_window.get(), QStringLiteral("ZEL-KORVA KONFIGURATION"),
                              control<QGroupBox>(QStringLiteral("Frame1")));
    }

    void opensWithThePresets()
    {
        // Before open() the window has just the height of the vehicle selection: 1425 twips, 95
        // pixels at 96 dpi. It grows to 6195 twips when the configuration frame appears.
        makeWindow(QStringLiteral("2"), QStringLiteral("200"));
        QCOMPARE(m_window->size(), QSize(px(5310), px(1425)));
        // isVisibleTo() asks whether the frame would show if the window did. Plain isVisible()
        // would be false here for every child, since the window itself isn't shown yet, and would
        // prove nothing.
        QVERIFY(!control<QGroupBox>(QStringLiteral("Frame2"))->isVisibleTo(m_window.get()));
        m_window->open();

        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->objectName(), QStringLiteral("Form2"));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("ZEL-KORVA KONFIGURATION"));
        QCOMPARE(m_window->windowType(), Qt::Tool);
        QVERIFY(!(m_window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(m_window->size(), QSize(px(5310), px(6195)));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
        QCOMPARE(control<QGroupBox>(QStringLiteral("Frame1"))->title(), QStringLiteral("Fahrzeugauswahl"));
        QCOMPARE(control<QGroupBox>(QStringLiteral("Frame2"))->title(), QStringLiteral("Konfiguration"));
        QVERIFY(control<QGroupBox>(QStringLiteral("Frame2"))->isVisible());

        auto *vehicles = control<QComboBox>(QStringLiteral("Combo1"));
        QCOMPARE(comboLines(vehicles), (QStringList{"Bergfalke 2.0 TDI", "Lastesel Pritsche 3,5t", "Sturmvogel Kombi"}));
        // The device type has picked the vehicle, so both the selection and its load button are
        // locked.
        QCOMPARE(vehicles->currentIndex(), 2);
        QVERIFY(!vehicles->isEnabled());
        auto *load = control<QPushButton>(QStringLiteral("Command1"));
        QCOMPARE(load->text(), QStringLiteral("LADEN!"));
        QVERIFY(!load->isEnabled());

        // The choices that writeStoredImage() put into the ".eep", in the order of the combo
        // boxes: six display lines, switch, speed, paging. Seeing them here shows that the image
        // was read back and matched to the catalogue entries.
        const QStringList current = {"Öltemperatur", "Lambda Bank 1", "Drehzahl", "Motorlast", "Tankinhalt",
                                     "Zündwinkel", "Sportmodus", "MITTEL", "Nach 7 Sekunden umschalten"};
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(list(i)->currentText(), current.at(i));
            QVERIFY(list(i)->isEnabled());
            QVERIFY(!list(i)->isEditable());
        }
        QCOMPARE(list(0)->count(), 12);
        QCOMPARE(comboLines(list(6)), (QStringList{"Keine Schaltfunktion", "Sitzheizung", "Sportmodus"}));
        QCOMPARE(comboLines(list(7)), (QStringList{"SEHR SCHNELL", "SCHNELL", "MITTEL", "LANGSAM"}));
        // Entry 0 turns paging off and the others are numbered by seconds, which is why the stored
        // position 7 reads "Nach 7 Sekunden umschalten". One second has a wording of its own, so
        // it is checked separately.
        QCOMPARE(list(8)->count(), 31);
        QCOMPARE(list(8)->itemText(0), QStringLiteral("Keine Autoumschaltung"));
        QCOMPARE(list(8)->itemText(1), QStringLiteral("Jede Sekunde umschalten"));

        const QStringList captions = {"Anzeige \"bei Zündung aus\" aktiv", "Warnung Unterspannung aktiv",
                                      "Sleepmodus nach 24h aktivieren (Strom sparen)"};
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(option(k)->text(), captions.at(k));
            QVERIFY(option(k)->isChecked());
            QVERIFY(option(k)->isEnabled());
        }
        auto *threshold = control<QLineEdit>(QStringLiteral("batteriespannung"));
        QCOMPARE(threshold->text(), QStringLiteral("11,5"));
        QVERIFY(threshold->isEnabled());
        auto *save = control<QPushButton>(QStringLiteral("Command3"));
        QCOMPARE(save->text(), QStringLiteral("Speichern und auf ZEL_KORVA laden!"));
        QVERIFY(save->font().bold());

        const QStringList labels = {"Messwerte-Auswahl:", "Batteriespannung:", "Warnung bei Spannung <:", "V",
                                    "Schalter-Auswahl:", "Anzeige-Geschwindigkeit:", "Automatisch umschalten:"};
        // The labels are numbered from 1 and the list from 0, hence the n - 1.
        for (int n = 1; n <= 7; ++n)
            QCOMPARE(control<QLabel>(QStringLiteral("Label%1").arg(n))->text(), labels.at(n - 1));

        // Controls without a caption of their own are named for assistive tools.
        for (QWidget *unnamed : std::initializer_list<QWidget *>{vehicles, threshold})
            QVERIFY(!unnamed->accessibleName().isEmpty());
        // Object names count from 0 and the spoken names from 1: "displayzeile2" is read out as
        // "Anzeigezeile 3".
        QCOMPARE(list(2)->accessibleName(), QStringLiteral("Anzeigezeile 3"));
        QCOMPARE(list(6)->accessibleName(), QStringLiteral("Schalter-Auswahl"));
        for (int i = 0; i < 9; ++i)
            QVERIFY(!list(i)->accessibleName().isEmpty());
    }

    void geometryInTwips_data()
    {
        // One row per control. geometry() is relative to the parent widget, so a position counts
        // from the corner of the control's parent and not from the window's.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("twips");   // height 0: not fixed by the layout
        QTest::newRow("Frame1") << "Frame1" << QRect(30, 30, 5205, 615);
        QTest::newRow("Combo1") << "Combo1" << QRect(60, 210, 5085, 0);
        QTest::newRow("Command1") << "Command1" << QRect(60, 510, 5055, 315);
        QTest::newRow("Frame2") << "Frame2" << QRect(30, 690, 5205, 5025);
        QTest::newRow("displayzeile0") << "displayzeile0" << QRect(90, 510, 2505, 0);
        QTest::newRow("displayzeile5") << "displayzeile5" << QRect(2610, 1170, 2535, 0);
        QTest::newRow("displayzeile6") << "displayzeile6" << QRect(90, 1890, 2505, 0);
        QTest::newRow("displayzeile7") << "displayzeile7" << QRect(90, 2610, 2505, 0);
        QTest::newRow("displayzeile8") << "displayzeile8" << QRect(2610, 1890, 2505, 0);
        // A width of 0 is skipped by the test just like a height of 0, so for the check boxes the
        // position alone is compared.
        QTest::newRow("Check1_2") << "Check1_2" << QRect(120, 3150, 0, 0);
        QTest::newRow("Check1_1") << "Check1_1" << QRect(120, 3930, 0, 0);
        QTest::newRow("batteriespannung") << "batteriespannung" << QRect(2670, 4200, 525, 0);
        QTest::newRow("Command3") << "Command3" << QRect(60, 4530, 5055, 375);
    }
    void geometryInTwips()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        openWindow();
        const QRect placed = control<QWidget>(name)->geometry();
        // Position and size are converted one by one. At 96 dpi Command3 is expected at (4, 302)
        // with a size of 337 by 25 pixels.
        QCOMPARE(placed.topLeft(), QPoint(px(twips.x()), px(twips.y())));
        if (twips.width() > 0)
            QCOMPARE(placed.width(), px(twips.width()));
        if (twips.height() > 0)
            QCOMPARE(placed.height(), px(twips.height()));
    }

    void earlyBuildStages_data()
    {
        // The two rows sit on either side of the limit: build stage 180 is still restricted, 181
        // no longer is.
        QTest::addColumn<QString>("buildStage");
        QTest::addColumn<bool>("restricted");
        QTest::newRow("180") << "180" << true;
        QTest::newRow("181") << "181" << false;
    }
    void earlyBuildStages()
    {
        QFETCH(QString, buildStage);
        QFETCH(bool, restricted);
        openWindow(QStringLiteral("2"), buildStage);

        for (int i = 0; i < 9; ++i)
            QCOMPARE(list(i)->isEnabled(), !restricted);
        QCOMPARE(option(0)->isEnabled(), !restricted);
        QCOMPARE(option(1)->isEnabled(), !restricted);
        // The sleep option is the one setting that stays open on an early build stage, and it
        // keeps its stored value while the others fall back.
        QVERIFY(option(2)->isEnabled());
        QVERIFY(option(2)->isChecked());
        auto *threshold = control<QLineEdit>(QStringLiteral("batteriespannung"));
        QCOMPARE(threshold->isEnabled(), !restricted);
        if (restricted) {
            // The stored image still says "Öltemperatur", "MITTEL" and 11,5 V. A restricted device
            // shows fixed presets instead, so these values must differ from what
            // writeStoredImage() wrote.
            QCOMPARE(list(0)->currentText(), QStringLiteral("Drehzahl"));
            QCOMPARE(list(1)->currentText(), QStringLiteral("Lambda Bank 1"));
            QCOMPARE(list(6)->currentText(), QStringLiteral("Keine Schaltfunktion"));
            QCOMPARE(list(7)->currentText(), QStringLiteral("LANGSAM"));
            QCOMPARE(list(8)->currentText(), QStringLiteral("Keine Autoumschaltung"));
            QVERIFY(!option(0)->isChecked());
            QVERIFY(!option(1)->isChecked());
            QCOMPARE(threshold->text(), QStringLiteral("10"));
        } else {
            QCOMPARE(list(0)->currentText(), QStringLiteral("Öltemperatur"));
            QCOMPARE(list(7)->currentText(), QStringLiteral("MITTEL"));
            QVERIFY(option(0)->isChecked());
            QCOMPARE(threshold->text(), QStringLiteral("11,5"));
        }
    }

    void saveUploadsAndCloses()
    {
        openWindow();
        // Found by text, so the test doesn't depend on where the entry stands in the catalogue. A
        // missing entry would give -1 and clear the selection, and the image check below would
        // then fail.
        list(2)->setCurrentIndex(list(2)->findText(QStringLiteral("Saugrohrdruck")));
        list(7)->setCurrentIndex(3);
        QTest::mouseClick(option(2), Qt::LeftButton);
        // Confirms that the simulated click really hit the box. A click that missed would
        // otherwise show up much later as a wrong option bit.
        QVERIFY(!option(2)->isChecked());
        auto *threshold = control<QLineEdit>(QStringLiteral("batteriespannung"));
        // Selecting the old text first makes the typed "12" replace "11,5" instead of being
        // inserted into it.
        threshold->selectAll();
        QTest::keyClicks(threshold, QStringLiteral("12"));
        QTest::mouseClick(control<QPushButton>(QStringLiteral("Command3")), Qt::LeftButton);

        // No waiting is needed: saving, upload callback and closing have all run by the time
        // mouseClick() returns.
        QCOMPARE(m_uploads, 1);
        QVERIFY(m_hiddenDuringUpload);
        QCOMPARE(m_uploadedPath, QFileInfo(tmp()).absoluteFilePath());
        QCOMPARE(m_uploadedImage.size(), kImageSize);
        // The ".eep" keeps its full size, and its first kImageSize bytes equal what was uploaded,
        // so the next opening starts from the configuration the device was given.
        const QByteArray stored = readFile(eep());
        QCOMPARE(stored.size(), kEepSize);
        QCOMPARE(stored.left(kImageSize), m_uploadedImage);
        // Line 3 on "Saugrohrdruck" (03x0B...), speed "LANGSAM" (4), sleep off, 12 V (176).
        QCOMPARE(m_uploadedImage.mid(codeA(lineSlot(3)), 2), QByteArray("\x03\x0B"));
        // The byte is one higher than the list position: "LANGSAM" is entry 3 and is stored as 4.
        QCOMPARE(quint8(m_uploadedImage.at(kSpeed)), quint8(4));
        QCOMPARE(quint8(m_uploadedImage.at(kOptionFlags)) & 0x04, 0);
        QCOMPARE(quint8(m_uploadedImage.at(kWarnVoltage)), quint8(176));

        // One save must report one close, although the window is hidden for the upload first and
        // closed afterwards.
        QCOMPARE(m_closes, 1);
        QVERIFY(!m_window->isVisible());
    }

    void closeBoxWritesNothing()
    {
        openWindow();
        const QByteArray storedBefore = readFile(eep());
        // Two settings are changed before closing. Without them an unchanged file would not show
        // that edits are dropped.
        list(2)->setCurrentIndex(0);
        QTest::mouseClick(option(0), Qt::LeftButton);
        QVERIFY(m_window->close());

        QCOMPARE(m_closes, 1);
        QCOMPARE(m_uploads, 0);
        QVERIFY(!QFile::exists(tmp()));
        QCOMPARE(readFile(eep()), storedBefore);
        QCOMPARE(m_session->fields.eepromdirect, QString());
    }

    void refusalShowsAMessageAndKeepsTheWindowOpen_data()
    {
        QTest::addColumn<QString>("deviceType");
        // A null string leaves the preset in the field, whereas an empty one would be typed in as
        // an empty threshold. The test tells them apart with isNull().
        QTest::addColumn<QString>("threshold");   // null: as preset
        QTest::addColumn<QString>("controlName");
        QTest::newRow("threshold no number") << "2" << "elf" << "Batteriespannung";
        // No vehicle belongs to type "9", so the measured value lists have nothing to choose from
        // and the first display line is refused. The message uses the spoken name, not the object
        // name "displayzeile0".
        QTest::newRow("no vehicle, no measured values") << "9" << QString() << "Anzeigezeile 1";
    }
    void refusalShowsAMessageAndKeepsTheWindowOpen()
    {
        QFETCH(QString, deviceType);
        QFETCH(QString, threshold);
        QFETCH(QString, controlName);
        openWindow(deviceType);
        const QByteArray storedBefore = readFile(eep());
        if (!threshold.isNull())
            control<QLineEdit>(QStringLiteral("batteriespannung"))->setText(threshold);
        MessageBoxAnswer seen;
        // Has to be armed before the click: the message box runs its own event loop, and
        // mouseClick() doesn't return until something has answered it.
        answerNextMessageBox(QMessageBox::Ok, &seen);
        QTest::mouseClick(control<QPushButton>(QStringLiteral("Command3")), Qt::LeftButton);

        QCOMPARE(seen.title, QStringLiteral("ZEL-KORVA KONFIGURATION"));
        QVERIFY2(seen.text.contains(controlName), qPrintable(seen.text));
        // The format is plain text, so characters from the input or from a file name are shown as
        // they are and not taken as markup.
        QCOMPARE(seen.format, Qt::PlainText);
        QVERIFY(seen.parentVisible);
        QVERIFY(m_window->isVisible());
        // A refusal must leave no trace: no upload, no temporary file and an unchanged ".eep",
        // with the window still there for a correction.
        QCOMPARE(m_uploads, 0);
        QCOMPARE(m_closes, 0);
        QVERIFY(!QFile::exists(tmp()));
        QCOMPARE(readFile(eep()), storedBefore);
    }

    void missingVehicleListIsToldOnOpening()
    {
        // Removed after init() has written the stored image and before the window exists, so the
        // window meets a directory without the list.
        QVERIFY(QFile::remove(file(QStringLiteral("vehicles.inc"))));
        makeWindow(QStringLiteral("2"), QStringLiteral("200"));
        MessageBoxAnswer seen;
        answerNextMessageBox(QMessageBox::Ok, &seen);
        m_window->open();

        QVERIFY2(seen.text.contains(QStringLiteral("vehicles.inc")), qPrintable(seen.text));
        QCOMPARE(seen.format, Qt::PlainText);
        // The window is already on screen when the box appears, so the message has a visible
        // parent.
        QVERIFY(seen.parentVisible);
        QCOMPARE(control<QComboBox>(QStringLiteral("Combo1"))->count(), 0);
        QCOMPARE(list(0)->count(), 0);
        // The speeds don't come from the catalogue, so the stored choice still shows while the
        // lists that depend on a vehicle are empty.
        QCOMPARE(list(7)->currentText(), QStringLiteral("MITTEL"));
    }
};

// Supplies main() with a QApplication, as the tests use widgets. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(Form2Test)
#include "tst_form2.moc"
