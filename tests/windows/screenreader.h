#pragma once

// What a screen reader is told about the windows: Qt's accessibility
// switched on as an assistive tool switches it on, and the events that
// reach the tool. Switching it on takes Qt's platform headers; where the
// build has none (ZELKORVA_SCREENREADER unset), available() is false.

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QWidget>

#ifdef ZELKORVA_SCREENREADER
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#endif

class ScreenReader {
public:
    ScreenReader()
    {
        events().clear();
        m_previous = QAccessible::installUpdateHandler(&ScreenReader::record);
        setActive(true);
    }
    ~ScreenReader()
    {
        setActive(false);
        QAccessible::installUpdateHandler(m_previous);
        events().clear();
    }
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    static bool available()
    {
#ifdef ZELKORVA_SCREENREADER
        return true;
#else
        return false;
#endif
    }

    void forget() { events().clear(); }

    // How many events of `type` the tool was sent about `object`.
    int count(QAccessible::Event type, const QObject *object) const
    {
        int found = 0;
        for (const Heard &event : events()) {
            if (event.type == type && event.object == object)
                ++found;
        }
        return found;
    }

private:
    struct Heard {
        QAccessible::Event type;
        QPointer<QObject> object;
    };

    static QList<Heard> &events()
    {
        static QList<Heard> heard;
        return heard;
    }

    static void record(QAccessibleEvent *event) { events().append(Heard{event->type(), event->object()}); }

    static void setActive(bool active)
    {
#ifdef ZELKORVA_SCREENREADER
        if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(active);
#else
        Q_UNUSED(active);
#endif
    }

    QAccessible::UpdateHandler m_previous = nullptr;
};

// The rows of a test that checks a window once as a plain widget and once
// made and shown while a reader listens (the role must hold from the
// reader's first question on).
inline void addListeningRows()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("no reader") << false;
    QTest::newRow("reader listening") << true;
}

// What a screen reader meets in `window`: a window named by `caption`, with
// `frame` among its children. Failures are the calling test's.
inline void verifyReportsAsWindow(QWidget *window, const QString &caption, QWidget *frame)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(window);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Window);
    QCOMPARE(accessible->text(QAccessible::Name), caption);
    QAccessibleInterface *child = QAccessible::queryAccessibleInterface(frame);
    QVERIFY(child);
    QVERIFY(accessible->indexOfChild(child) >= 0);
    QCOMPARE(child->parent()->object(), window);
}
