#pragma once

// Answers for the modal dialogs of window tests, given before the dialog
// opens, and a watchdog that closes any dialog nobody expected, so such a
// dialog fails the test instead of hanging it. For QtTest programs with a
// QApplication.

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

namespace dialoganswers {

// Dialogs the test has said it expects and that have not opened yet.
inline int g_expected = 0;

// Runs `answer` on the next modal dialog of type Dialog, once it is open.
template<typename Dialog>
void answerNext(std::function<void(Dialog *)> answer, bool counted = false)
{
    if (!counted)
        ++g_expected;
    QTimer::singleShot(50, [answer] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            answerNext<Dialog>(answer, true);
            return;
        }
        --g_expected;
        answer(dialog);
    });
}

// What the answered message box showed.
struct MessageBoxAnswer {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool parentVisible = false;
};

inline void answerNextMessageBox(QMessageBox::StandardButton button, MessageBoxAnswer *seen)
{
    answerNext<QMessageBox>([button, seen](QMessageBox *box) {
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->format = box->textFormat();
        seen->parentVisible = box->parentWidget() && box->parentWidget()->isVisible();
        box->button(button)->click();
    });
}

// Types `text` into the next input box and presses OK, or cancels it.
inline void answerNextInputBox(const std::optional<QString> &text)
{
    answerNext<QInputDialog>([text](QInputDialog *dialog) {
        if (!text) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(*text);
        dialog->accept();
    });
}

inline void cancelNextFileDialog()
{
    answerNext<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
}

// Closes every modal dialog that opens while none is expected, and keeps
// what it said for the test to fail on.
class Watchdog {
public:
    Watchdog()
    {
        m_timer.setInterval(200);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog || g_expected > 0)
                return;
            const auto *box = qobject_cast<QMessageBox *>(dialog);
            m_unexpected << (box ? box->text() : dialog->windowTitle());
            dialog->close();
        });
        m_timer.start();
    }
    // For the next test: nothing expected, nothing seen.
    void reset()
    {
        g_expected = 0;
        m_unexpected.clear();
    }
    const QStringList &unexpected() const { return m_unexpected; }

private:
    QTimer m_timer;
    QStringList m_unexpected;
};

inline QStringList comboLines(const QComboBox *combo)
{
    QStringList lines;
    for (int i = 0; i < combo->count(); ++i)
        lines << combo->itemText(i);
    return lines;
}

} // namespace dialoganswers
