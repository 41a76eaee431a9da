/*
 * Turns a released Qt key and its modifiers into text such as "65-2" for Ctrl+A: keyCode() gives
 * the first number by range or table, shiftState() the second, and lastKeyText() joins them.
 */
#include "service/terminalkeys.h"

namespace terminalkeys {

namespace {

struct KeyCode {
    int qtKey;
    int code;
};

// Searched from the front. Several Qt keys may share a code: Return and Enter both give 13.
constexpr KeyCode kKeyCodes[] = {
    {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},       {Qt::Key_Backtab, 9},    {Qt::Key_Clear, 12},
    {Qt::Key_Return, 13},   {Qt::Key_Enter, 13},    {Qt::Key_Shift, 16},     {Qt::Key_Control, 17},
    {Qt::Key_Alt, 18},      {Qt::Key_Pause, 19},    {Qt::Key_CapsLock, 20},  {Qt::Key_Escape, 27},
    {Qt::Key_Space, 32},    {Qt::Key_PageUp, 33},   {Qt::Key_PageDown, 34},  {Qt::Key_End, 35},
    {Qt::Key_Home, 36},     {Qt::Key_Left, 37},     {Qt::Key_Up, 38},        {Qt::Key_Right, 39},
    {Qt::Key_Down, 40},     {Qt::Key_Print, 44},    {Qt::Key_Insert, 45},    {Qt::Key_Delete, 46},
    {Qt::Key_Meta, 91},     {Qt::Key_Menu, 93},     {Qt::Key_NumLock, 144},  {Qt::Key_ScrollLock, 145},
};

} // namespace

int keyCode(int qtKey)
{
    // Qt gives these keys their ASCII values, letters in upper case, so they need no table entry.
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return qtKey;
    // Qt numbers the function keys consecutively: F5 gives 112 + 4 = 116.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 112 + (qtKey - Qt::Key_F1);
    for (const KeyCode &entry : kKeyCodes) {
        if (entry.qtKey == qtKey)
            return entry.code;
    }
    return 0;
}

int shiftState(Qt::KeyboardModifiers modifiers)
{
    // Ctrl+Shift gives 3; other modifiers, such as the keypad flag, add nothing.
    return (modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0) + (modifiers.testFlag(Qt::ControlModifier) ? 2 : 0)
           + (modifiers.testFlag(Qt::AltModifier) ? 4 : 0);
}

QString lastKeyText(int qtKey, Qt::KeyboardModifiers modifiers)
{
    return QStringLiteral("%1-%2").arg(keyCode(qtKey)).arg(shiftState(modifiers));
}

} // namespace terminalkeys
