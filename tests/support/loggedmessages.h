#pragma once

// Every message logged while the recorder is installed, each also passed on
// to the handler it replaced, so that a test can look for text that must
// never be logged (a password). Install it in initTestCase, once QtTest has
// put its own handler in place, and uninstall it in cleanupTestCase.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace loggedmessages {

inline QStringList g_logged;
inline QtMessageHandler g_previousHandler = nullptr;

inline void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_logged << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

inline void install()
{
    g_previousHandler = qInstallMessageHandler(recordMessage);
}

inline void uninstall()
{
    qInstallMessageHandler(g_previousHandler);
}

// For the next test: nothing logged yet.
inline void clear()
{
    g_logged.clear();
}

// What was logged since the last clear, in order.
inline const QStringList &lines()
{
    return g_logged;
}

} // namespace loggedmessages
