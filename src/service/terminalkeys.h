#pragma once

#include <QString>
#include <Qt>

// How the terminal's input line names a released key in `lastkey`: the key
// code of the Windows keyboard, "-", and the shift state, both in decimal
// (Escape without modifier reads "27-0"). The Enter rule looks at it.
namespace terminalkeys {

// The Windows key code of a Qt key: letters and digits keep their ASCII
// codes, Escape is 27, Enter 13, F1 112 and so on; 0 for a key whose code
// depends on the keyboard layout (punctuation) or that has none.
int keyCode(int qtKey);

// 1 Shift, 2 Ctrl, 4 Alt, added.
int shiftState(Qt::KeyboardModifiers modifiers);

// The caption of `lastkey` for a key released with these modifiers.
QString lastKeyText(int qtKey, Qt::KeyboardModifiers modifiers);

// `lastkey` after Escape without modifier: Enter then sends the line
// without a line end.
inline constexpr char kEscapeReleased[] = "27-0";

} // namespace terminalkeys
