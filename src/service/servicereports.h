#pragma once

#include <QString>

// What the service channel shows. The main window implements them with its
// terminal view and the "REMOTE" button, the command line with standard
// output, the tests with recorders.

// The terminal text as the user sees it. The flows keep the exact text
// themselves (`Terminal::text()`); the screen only shows it.
class TerminalScreen {
public:
    virtual ~TerminalScreen() = default;
    // Appends `text` at the end, uncoloured. Calls come in order and their
    // texts join without separators.
    virtual void appendTerminalText(const QString &text) = 0;
    // The colouring step after the banner and each piece of device output:
    // all text so far turns green (65280) and the caret goes behind the last
    // character.
    virtual void colourTerminal() = 0;
    // Puts the caret behind the last character.
    virtual void moveCaretToEnd() = 0;
    // Shows everything appended so far at once: the caller is about to hold
    // the window (a mail is sent), and the user must see what it is doing.
    virtual void showNow() = 0;
};

// The "REMOTE" button.
class RemoteServiceView {
public:
    virtual ~RemoteServiceView() = default;
    virtual void setRemoteEnabled(bool enabled) = 0;
};
