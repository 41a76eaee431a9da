/*
 * Shows a ConfigEditor's state in a window of fixed size and hands each of the user's changes
 * straight back to the editor. The constructor builds both frames with empty lists; open() has the
 * editor load, copies the resulting state into the controls and grows the window to its full
 * height. Edits travel the other way through the handlers connected in buildConfigurationFrame(),
 * so save() reads no control and only asks the editor for the outcome. A refused save leaves the
 * window open, an accepted one hides it, runs the upload and then closes it.
 */
#include "windows/form2.h"

#include "windows/windowkit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

const QString kCaption = QStringLiteral("ZEL-KORVA KONFIGURATION");
// Measures are in twips, 1440 to the inch: at 96 dpi 15 twips make one pixel, so a width of 5310
// comes to 354 pixels.
constexpr int kClientWidth = 5310;
constexpr int kLoadingHeight = 1425;
// Leaves room for the configuration frame, which ends at 690 + 5025 = 5715.
constexpr int kLoadedHeight = 6195;
constexpr int kListHeight = 315;
constexpr int kLabelHeight = 255;
constexpr int kLabelWidth = 2400;
// The two voltage options stand 210 twips apart.
constexpr int kCheckHeight = 210;
constexpr int kCheckWidth = 4935;

} // namespace

// Either callback may be empty, as both are tested before they are called. The window stays
// unshown until open().
Form2::Form2(Session &session, const QString &catalogueKey, std::function<void()> upload, std::function<void()> closed,
             QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_editor(session, catalogueKey, QLocale())
    , m_upload(std::move(upload))
    , m_closed(std::move(closed))
{
    reportAsWindow(this);
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(kCaption);
    buildVehicleFrame();
    buildConfigurationFrame();
    // Only the vehicle frame shows until a vehicle is loaded.
    m_configFrame->hide();
    setHeight(kLoadingHeight);
}

Form2::~Form2() = default;

// A fixed size keeps the user from resizing the window, so a change of height has to go through
// here.
void Form2::setHeight(int twips)
{
    setFixedSize(twipsToPixels(this, kClientWidth), twipsToPixels(this, twips));
}

void Form2::buildVehicleFrame()
{
    m_vehicleFrame = new QGroupBox(QStringLiteral("Fahrzeugauswahl"), this);
    m_vehicleFrame->setObjectName(QStringLiteral("Frame1"));
    placeInTwips(m_vehicleFrame, 30, 30, 5205, 615);

    m_vehicleList = new QComboBox(m_vehicleFrame);
    m_vehicleList->setObjectName(QStringLiteral("Combo1"));
    m_vehicleList->setAccessibleName(QStringLiteral("Fahrzeug"));
    placeInTwips(m_vehicleList, 60, 210, 5085, kListHeight);

    // The vehicle load runs while the window opens and disables the button
    // for good, so it is never clicked; the frame shows only its top strip.
    m_loadButton = new QPushButton(QStringLiteral("LADEN!"), m_vehicleFrame);
    m_loadButton->setObjectName(QStringLiteral("Command1"));
    m_loadButton->setEnabled(false);
    // Only 615 - 510 = 105 of the button's 315 twips lie within the frame; Qt clips a child to its
    // parent.
    placeInTwips(m_loadButton, 60, 510, 5055, 315);
}

void Form2::buildConfigurationFrame()
{
    m_configFrame = new QGroupBox(QStringLiteral("Konfiguration"), this);
    m_configFrame->setObjectName(QStringLiteral("Frame2"));
    placeInTwips(m_configFrame, 30, 690, 5205, 5025);
    // Parent of all the controls below, so hiding or showing this one frame hides or shows them
    // together.
    QWidget *frame = m_configFrame;

    placeInTwips(makeLabel(frame, "Label1", QStringLiteral("Messwerte-Auswahl:")), 120, 270, kLabelWidth, kLabelHeight);
    placeInTwips(makeLabel(frame, "Label5", QStringLiteral("Schalter-Auswahl:")), 120, 1650, kLabelWidth, kLabelHeight);
    placeInTwips(makeLabel(frame, "Label7", QStringLiteral("Automatisch umschalten:")), 2640, 1650, kLabelWidth, kLabelHeight);
    placeInTwips(makeLabel(frame, "Label6", QStringLiteral("Anzeige-Geschwindigkeit:")), 150, 2370, kLabelWidth, kLabelHeight);
    placeInTwips(makeLabel(frame, "Label2", QStringLiteral("Batteriespannung:")), 120, 3450, kLabelWidth, kLabelHeight);
    placeInTwips(makeLabel(frame, "Label3", QStringLiteral("Warnung bei Spannung <:")), 420, 4230, 2235, kLabelHeight);
    placeInTwips(makeLabel(frame, "Label4", QStringLiteral("V")), 3210, 4230, 255, kLabelHeight);

    struct ListPlace {
        int left;
        int top;
        int width;
    };
    // Ordered by the editor's list index, not by place: 0 to 5 fill three rows of two, 6 stands
    // below "Schalter-Auswahl", 7 below "Anzeige-Geschwindigkeit", and 8 to the right of 6 below
    // "Automatisch umschalten". Reordering the entries would put a list under the wrong label.
    const ListPlace lists[ConfigEditor::kListCount] = {
        {90, 510, 2505}, {2610, 510, 2535}, {90, 840, 2505}, {2610, 840, 2535}, {90, 1170, 2505},
        {2610, 1170, 2535}, {90, 1890, 2505}, {90, 2610, 2505}, {2610, 1890, 2505},
    };
    for (int i = 0; i < ConfigEditor::kListCount; ++i) {
        auto *list = new QComboBox(frame);
        list->setObjectName(QStringLiteral("displayzeile%1").arg(i));
        list->setAccessibleName(ConfigEditor::listName(i));
        placeInTwips(list, lists[i].left, lists[i].top, lists[i].width, kListHeight);
        // Fires for changes made by code as well as by the user, which is why showState() blocks
        // it. Qt reports "nothing selected" as -1, which becomes nullopt for the editor.
        connect(list, &QComboBox::currentIndexChanged, this, [this, i](int index) {
            m_editor.select(i, index < 0 ? std::nullopt : std::optional<int>(index));
        });
        m_lists[i] = list;
    }

    // Options 0 and 1 belong below the "Batteriespannung:" label at 3450; option 2 stands above
    // it.
    const int optionTops[ConfigEditor::kOptionCount] = {3720, 3930, 3150};
    for (int k = 0; k < ConfigEditor::kOptionCount; ++k) {
        auto *option = new QCheckBox(ConfigEditor::optionName(k), frame);
        option->setObjectName(QStringLiteral("Check1_%1").arg(k));
        placeInTwips(option, 120, optionTops[k], kCheckWidth, kCheckHeight);
        connect(option, &QCheckBox::toggled, this, [this, k](bool checked) { m_editor.setOption(k, checked); });
        m_options[k] = option;
    }

    m_threshold = makeLineEdit(frame, "batteriespannung", QStringLiteral("11,5"), ConfigEditor::thresholdName());
    placeInTwips(m_threshold, 2670, 4200, 525, 285);
    // Passes on each keystroke, so the editor also receives half-typed values such as "11,".
    connect(m_threshold, &QLineEdit::textChanged, this, [this](const QString &text) { m_editor.setThreshold(text); });

    // Each line lies in a gap between two blocks: 1560, for example, falls between the last row of
    // value lists, ending at 1170 + 315 = 1485, and the labels at 1650.
    for (const auto &[name, top] : {std::pair{"Line1", 1560}, std::pair{"Line2", 2310}, std::pair{"Line3", 3030}}) {
        auto *line = new QFrame(frame);
        line->setObjectName(QString::fromLatin1(name));
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        placeInTwips(line, 60, top, 5085, 30);
    }

    m_saveButton = new QPushButton(QStringLiteral("Speichern und auf ZEL_KORVA laden!"), frame);
    m_saveButton->setObjectName(QStringLiteral("Command3"));
    QFont bold = m_saveButton->font();
    bold.setBold(true);
    m_saveButton->setFont(bold);
    placeInTwips(m_saveButton, 60, 4530, 5055, 375);
    connect(m_saveButton, &QPushButton::clicked, this, &Form2::save);
}

// Fills and enlarges the window before showing it, so it appears complete. Messages do not stop
// the opening: the box comes last, over a window that already shows whatever state the editor
// returned.
void Form2::open()
{
    setHeight(kLoadingHeight);
    const ConfigState &state = m_editor.open();
    showState(state);
    // The vehicle is only displayed: this list has no change handler, so a choice made in it would
    // not reach the editor.
    m_vehicleList->setEnabled(false);
    m_loadButton->setEnabled(false);
    m_configFrame->show();
    setHeight(kLoadedHeight);
    show();
    if (!state.messages.isEmpty())
        showRefusal(state.messages.join(QStringLiteral("\n\n")));
}

void Form2::showState(const ConfigState &state)
{
    // Filling and presetting are not the user's choices: the editor already
    // holds them.
    {
        const QSignalBlocker blocker(m_vehicleList);
        m_vehicleList->clear();
        m_vehicleList->addItems(state.vehicleNames);
        // Index -1 leaves the box blank when there is no vehicle, instead of showing the first
        // name.
        m_vehicleList->setCurrentIndex(state.vehicle.value_or(-1));
    }
    for (int i = 0; i < ConfigEditor::kListCount; ++i) {
        const ConfigListState &list = state.lists[i];
        // Unblocked, clear() would reach the editor as nullopt and addItems() as entry 0, which Qt
        // selects when an empty box is filled, before the real selection is set.
        const QSignalBlocker blocker(m_lists[i]);
        m_lists[i]->clear();
        m_lists[i]->addItems(list.entries);
        m_lists[i]->setCurrentIndex(list.selected.value_or(-1));
        m_lists[i]->setEnabled(list.enabled);
    }
    for (int k = 0; k < ConfigEditor::kOptionCount; ++k) {
        const QSignalBlocker blocker(m_options[k]);
        m_options[k]->setChecked(state.options[k].checked);
        m_options[k]->setEnabled(state.options[k].enabled);
    }
    // Lives to the end of the function and so covers setText(), which would otherwise send the
    // text back to the editor.
    const QSignalBlocker blocker(m_threshold);
    m_threshold->setText(state.threshold);
    m_threshold->setEnabled(state.thresholdEnabled);
}

void Form2::save()
{
    const ConfigEditResult result = m_editor.save();
    // The controls stay as they are, so the user can correct the entry and save again.
    if (!result.ok) {
        showRefusal(result.errorText);
        return;
    }
    // The upload returns only when it has ended, so the window leaves the screen first. Closing
    // comes after it, so that m_closed is not called while the upload runs; Qt delivers the close
    // event to a hidden window too.
    hide();
    if (m_upload)
        m_upload();
    close();
}

void Form2::showRefusal(const QString &text)
{
    // Names from the vehicle files reach this box: never as markup.
    QMessageBox box(QMessageBox::Information, kCaption, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The flag is set before the callback, so a close() from within m_closed cannot report a second
// time. It is never reset: one object reports one closing.
void Form2::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (!m_closedReported) {
        m_closedReported = true;
        if (m_closed)
            m_closed();
    }
}
