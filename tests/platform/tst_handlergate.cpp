// The handler gate: handlers that come while another waits in a local event
// loop run after the wait, once each, in the order they came, and not at all
// when their context went meanwhile.
#include "platform/handlergate.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Lets the event loop run once, as after a wait the caller returns to it.
void backInTheEventLoop()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A local event loop that runs `ms`, as a fetch does, under a Wait.
void waitInLocalLoop(int ms, const std::function<void()> &meanwhile = {})
{
    const handlergate::Wait wait;
    QEventLoop loop;
    if (meanwhile)
        QTimer::singleShot(0, &loop, meanwhile);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class HandlerGateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsAtOnceOutsideAWait()
    {
        QObject context;
        int runs = 0;
        QVERIFY(!handlergate::isWaiting());
        handlergate::run(&context, &runs, [&] { ++runs; });
        QCOMPARE(runs, 1);
    }

    void waitsForTheWaitAndTheEventLoop()
    {
        QObject context;
        QStringList ran;
        {
            const handlergate::Wait wait;
            QVERIFY(handlergate::isWaiting());
            handlergate::run(&context, &ran, [&] { ran << QStringLiteral("handler"); });
            QVERIFY(ran.isEmpty());
        }
        // Not from inside the waiting handler's own return path.
        QVERIFY(!handlergate::isWaiting());
        QVERIFY(ran.isEmpty());
        backInTheEventLoop();
        QCOMPARE(ran, QStringList{QStringLiteral("handler")});
    }

    void handlerAfterTheWaitComesBehindTheEarlierOnes()
    {
        // Between the wait's end and the deferred handlers' turn, another
        // event comes: it must not overtake them, nor run a handler twice.
        QObject context;
        QStringList ran;
        const char earlier = 0;
        const char later = 0;
        {
            const handlergate::Wait wait;
            handlergate::run(&context, &earlier, [&] { ran << QStringLiteral("earlier"); });
        }
        handlergate::run(&context, &later, [&] { ran << QStringLiteral("later"); });
        handlergate::run(&context, &earlier, [&] { ran << QStringLiteral("earlier again"); });
        QVERIFY(ran.isEmpty());
        backInTheEventLoop();
        QCOMPARE(ran, (QStringList{QStringLiteral("earlier"), QStringLiteral("later")}));
        // Then the gate is open again.
        handlergate::run(&context, &later, [&] { ran << QStringLiteral("at once"); });
        QCOMPARE(ran.last(), QStringLiteral("at once"));
    }

    void nestedWaitsHoldUntilTheOutermostEnds()
    {
        QObject context;
        int runs = 0;
        {
            const handlergate::Wait outer;
            {
                const handlergate::Wait inner;
                handlergate::run(&context, &runs, [&] { ++runs; });
            }
            backInTheEventLoop();
            QVERIFY(handlergate::isWaiting());
            QCOMPARE(runs, 0);
        }
        backInTheEventLoop();
        QCOMPARE(runs, 1);
    }

    void sameHandlerTwiceRunsOnceInItsFirstPlace()
    {
        QObject context;
        QStringList ran;
        const char first = 0;
        const char second = 0;
        {
            const handlergate::Wait wait;
            handlergate::run(&context, &first, [&] { ran << QStringLiteral("first"); });
            handlergate::run(&context, &second, [&] { ran << QStringLiteral("second"); });
            handlergate::run(&context, &first, [&] { ran << QStringLiteral("first again"); });
        }
        backInTheEventLoop();
        QCOMPARE(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    }

    void sameKeyOfAnotherContextIsAnotherHandler()
    {
        QObject one;
        QObject two;
        const char key = 0;
        QStringList ran;
        {
            const handlergate::Wait wait;
            handlergate::run(&one, &key, [&] { ran << QStringLiteral("one"); });
            handlergate::run(&two, &key, [&] { ran << QStringLiteral("two"); });
        }
        backInTheEventLoop();
        QCOMPARE(ran, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    }

    void destroyedContextDropsItsHandler()
    {
        auto gone = std::make_unique<QObject>();
        QObject kept;
        QStringList ran;
        {
            const handlergate::Wait wait;
            handlergate::run(gone.get(), &ran, [&] { ran << QStringLiteral("gone"); });
            handlergate::run(&kept, &ran, [&] { ran << QStringLiteral("kept"); });
            gone.reset();
        }
        backInTheEventLoop();
        QCOMPARE(ran, QStringList{QStringLiteral("kept")});
    }

    void timerTicksDuringALocalLoopComeAfterIt()
    {
        // A 10 ms timer through gated() while a handler waits 100 ms: none of
        // its ticks run inside the wait, and the late ones run once.
        QObject context;
        QTimer timer;
        timer.setInterval(10);
        QStringList ran;
        QObject::connect(&timer, &QTimer::timeout, &context,
                         handlergate::gated(&context, [&] { ran << QStringLiteral("tick"); }));
        timer.start();
        waitInLocalLoop(100);
        ran << QStringLiteral("wait over");
        timer.stop();
        backInTheEventLoop();
        QCOMPARE(ran, (QStringList{QStringLiteral("wait over"), QStringLiteral("tick")}));
    }

    void gatedSlotOfADestroyedContextDoesNothing()
    {
        auto context = std::make_unique<QObject>();
        int runs = 0;
        auto slot = handlergate::gated(context.get(), [&] { ++runs; });
        slot();
        QCOMPARE(runs, 1);
        context.reset();
        slot();
        QCOMPARE(runs, 1);
    }

    void handlerThatWaitsHoldsTheOthersBehindIt()
    {
        // Two handlers came during a wait; the first waits itself, and what
        // comes during its wait runs after the second, which came before.
        QObject context;
        QStringList ran;
        const char first = 0;
        const char second = 0;
        const char third = 0;
        {
            const handlergate::Wait wait;
            handlergate::run(&context, &first, [&] {
                ran << QStringLiteral("first starts");
                waitInLocalLoop(20, [&] { handlergate::run(&context, &third, [&] { ran << QStringLiteral("third"); }); });
                ran << QStringLiteral("first ends");
            });
            handlergate::run(&context, &second, [&] { ran << QStringLiteral("second"); });
        }
        QTRY_COMPARE(ran.size(), 4);
        QCOMPARE(ran, (QStringList{QStringLiteral("first starts"), QStringLiteral("first ends"), QStringLiteral("second"),
                                   QStringLiteral("third")}));
    }
};

QTEST_GUILESS_MAIN(HandlerGateTest)
#include "tst_handlergate.moc"
