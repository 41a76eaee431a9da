#pragma once

#include "windows/form1.h"
#include "core/session.h"
#include "platform/installersignature.h"

#include <QDebug>
#include <QString>

#include <memory>

// The main window over a session of its own, made as the tool's main makes
// them but without an installer key, so that no downloaded installer is
// ever trusted: for the window tests and the benchmarks. The window is not
// shown yet and goes first, before the session it works on.
class TestMainWindow {
public:
    TestMainWindow(const AppSettings &settings, const QString &programDirectory)
        : session(settings, programDirectory)
        , signatureCheck(makeInstallerSignatureCheck(session.web, InstallerKey{}))
        , window(session, *signatureCheck)
    {
    }
    TestMainWindow(const TestMainWindow &) = delete;
    TestMainWindow &operator=(const TestMainWindow &) = delete;

    // The window's control of that object name; null, with a warning that
    // names it, when there is none.
    template <typename T>
    T *control(const char *name) const
    {
        T *found = window.findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning() << "no control" << name;
        return found;
    }

    Session session;
    std::unique_ptr<InstallerSignatureCheck> signatureCheck;
    Form1 window;
};
