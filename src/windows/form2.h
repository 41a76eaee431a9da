#pragma once

#include "config/configeditor.h"

#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
struct Session;

// The configuration window: vehicle frame and configuration frame over a
// ConfigEditor, which does the presetting, the restriction and the saving;
// the window only shows its state and passes the user's changes on. Its
// controls carry their fixed object names.
//
// It shows its refusals itself, in plain-text boxes of its own: the main
// window is disabled while this one is open, and a box of the main window
// would be disabled with it.
//
// `upload` runs the configuration upload of the image the save named in
// `eepromdirect` and returns when it has ended; `closed` is called once
// when the window closes, after a save or by its close box. The session
// belongs to the caller and outlives the window. Give it no parent that
// gets disabled while it is open: that would disable it too.
class Form2 : public QWidget {
    Q_OBJECT
public:
    Form2(Session &session, const QString &catalogueKey, std::function<void()> upload, std::function<void()> closed,
          QWidget *parent = nullptr);
    ~Form2() override;

    // Runs the opening sequence and the vehicle load, then shows the window
    // and tells what went wrong on the way, if anything; returns once that
    // box is answered.
    void open();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setHeight(int twips);
    void buildVehicleFrame();
    void buildConfigurationFrame();
    void showState(const ConfigState &state);
    void save();
    void showRefusal(const QString &text);

    ConfigEditor m_editor;
    std::function<void()> m_upload;
    std::function<void()> m_closed;
    bool m_closedReported = false;

    QGroupBox *m_vehicleFrame = nullptr;     // Frame1
    QComboBox *m_vehicleList = nullptr;      // Combo1
    QPushButton *m_loadButton = nullptr;     // Command1
    QGroupBox *m_configFrame = nullptr;      // Frame2
    std::array<QComboBox *, ConfigEditor::kListCount> m_lists{};          // displayzeile
    std::array<QCheckBox *, ConfigEditor::kOptionCount> m_options{};      // Check1
    QLineEdit *m_threshold = nullptr;        // batteriespannung
    QPushButton *m_saveButton = nullptr;     // Command3
};
