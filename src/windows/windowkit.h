#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// What the tool's windows share in building their controls: object names
// fixed by the design, captions, and sizes given in twips.

// A frame, as a screen refreshes: how often text that streams in (a flash's
// event-list lines, the terminal's output) is shown, at the most.
inline constexpr int kFrameMs = 20;

// `twips` as pixels on the screen `widget` shows on (the primary screen
// before it is shown).
int twipsToPixels(const QWidget *widget, int twips);

// Sets `widget`'s geometry in its parent, all four values in twips.
void placeInTwips(QWidget *widget, int left, int top, int width, int height);

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, bool bold = false);
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text);
// A one-line text box; `accessibleName` is what a screen reader calls it.
QLineEdit *makeLineEdit(QWidget *parent, const char *name, const QString &text, const QString &accessibleName);

// Lets assistive tools see `window`, a top-level widget that is neither a
// main window nor a dialog, as a window: a plain widget reports as a filler.
// Call it first in the window's constructor, before anything can ask.
void reportAsWindow(QWidget *window);
