#pragma once

#include "core/reports.h"

class EventListPanel;
class QWidget;

// The flows' questions as modal boxes over the main window. Texts from
// servers and devices reach them: always plain text, never markup. Each box
// first paints what waits, so that it finds the window as it is.
class WindowQuestions : public Questions {
public:
    WindowQuestions(QWidget *parent, EventListPanel &panel);

    bool askYesNo(const QString &title, const QString &text) override;
    void showMessage(const QString &title, const QString &text) override;
    std::optional<QString> askText(const QString &title, const QString &prompt) override;
    std::optional<QString> chooseOpenFile() override;

private:
    QWidget *m_parent;
    EventListPanel &m_panel;
};
