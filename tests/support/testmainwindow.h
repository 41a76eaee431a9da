#pragma once

#include "control/maincontroller.h"
#include "core/session.h"
#include "platform/installersignature.h"
#include "platform/secretstore.h"
#include "windows/eventlistpanel.h"
#include "windows/form1.h"

#include <QDebug>
#include <QString>

#include <memory>

// The main window and its controller over a session of their own, made as
// the tool's main makes them but without an installer key, so that no
// downloaded installer is ever trusted: for the window tests and the
// benchmarks. The window is not shown yet and goes first, before the
// controller and the session they work on.
class TestMainWindow {
public:
    TestMainWindow(const AppSettings &settings, const QString &programDirectory)
        : session(settings, programDirectory)
        , signatureCheck(makeInstallerSignatureCheck(session.web, InstallerKey{}))
        , controller(session, *signatureCheck, secrets)
        , window(controller)
    {
    }
    TestMainWindow(const TestMainWindow &) = delete;
    TestMainWindow &operator=(const TestMainWindow &) = delete;

    // The control of that object name, in the window or, for its timers, in
    // the controller; null, with a warning that names it, when there is none.
    template <typename T>
    T *control(const char *name) const
    {
        T *found = window.findChild<T *>(QString::fromLatin1(name));
        if (!found)
            found = controller.findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning() << "no control" << name;
        return found;
    }

    // The status bar's text as the flows last set it.
    QString statusText() { return window.eventList().statusText(); }

    Session session;
    std::unique_ptr<InstallerSignatureCheck> signatureCheck;
    const SecretStore secrets{};
    MainController controller;
    Form1 window;
};
