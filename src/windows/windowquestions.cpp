/*
 * Asks the user through modal boxes and hands the answer back as a plain value. Each question
 * first has the panel show what is waiting, then blocks until its dialog is closed. A cancelled
 * text or file dialog comes back as nullopt, so callers can tell it from an entered text, even an
 * empty one.
 */
#include "windows/windowquestions.h"

#include "windows/eventlistpanel.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

namespace {

QMessageBox::StandardButton showPlainBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // QMessageBox guesses the format by default, so a text with tags in it would otherwise be
    // shown as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

WindowQuestions::WindowQuestions(QWidget *parent, EventListPanel &panel)
    : m_parent(parent)
    , m_panel(panel)
{
}

bool WindowQuestions::askYesNo(const QString &title, const QString &text)
{
    m_panel.showFrame();
    return showPlainBox(m_parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::Yes)
           == QMessageBox::Yes;
}

void WindowQuestions::showMessage(const QString &title, const QString &text)
{
    m_panel.showFrame();
    showPlainBox(m_parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

std::optional<QString> WindowQuestions::askText(const QString &title, const QString &prompt)
{
    m_panel.showFrame();
    QInputDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    // QInputDialog offers no setter for its label's format, so the labels are looked up among its
    // children before the dialog runs.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> WindowQuestions::chooseOpenFile()
{
    m_panel.showFrame();
    const QString path = QFileDialog::getOpenFileName(m_parent);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
