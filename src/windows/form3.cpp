/*
 * Gives a TunnelRelay its window: the relay reads its inputs and shows its progress through the
 * TunnelControls methods, and the three buttons call back into it. Log text and scroll requests
 * are only noted when they come in and are carried out together by flushLog() on a zero-interval
 * timer. The lamps light at once and are put out by a timer of their own. After construction,
 * open() fills in the connection data and starts the first query.
 */
#include "windows/form3.h"

#include "windows/windowkit.h"
#include "platform/handlergate.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

namespace {

constexpr int kTunnelWidth = 6600;
constexpr int kTunnelHeight = 6240;
constexpr int kLampMs = 150;

} // namespace

// A round lamp: a filled circle in its colour while shown.
class TunnelLamp : public QWidget {
public:
    TunnelLamp(const QColor &colour, QWidget *parent)
        : QWidget(parent)
        , m_colour(colour)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::black);
        painter.setBrush(m_colour);
        // The margin of one pixel keeps the outline from being cut off at the edge: a widget of 16
        // by 16 pixels gets a circle of 14 at (1, 1). Taking the smaller side keeps it round in an
        // oblong widget.
        const int side = qMin(width(), height()) - 2;
        painter.drawEllipse(1, 1, side, side);
    }

private:
    QColor m_colour;
};

// The relay receives *this while the control pointers are still null, so it must not call the
// TunnelControls methods from its constructor; they work only once buildControls() has run.
Form3::Form3(Session &session, std::function<void()> closed, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::WindowMinimizeButtonHint)
    , m_closed(std::move(closed))
    , m_relay(session, *this)
{
    reportAsWindow(this);
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("CAN-BUS TUNNEL"));
    buildControls();
    setFixedSize(twipsToPixels(this, kTunnelWidth), twipsToPixels(this, kTunnelHeight));
    // Copies the status into the hidden label on each tick, so the label can lag behind the relay
    // by one interval.
    connect(&m_relay.stateTimer(), &QTimer::timeout, this, handlergate::gated(this, [this] {
                m_lastStatus->setText(QString::number(m_relay.lastStatus()));
            }));
}

// Members go in reverse order, so the relay is destroyed first. The child widgets are deleted
// later, by QWidget's destructor, and are still there for anything the relay reports while it
// goes.
Form3::~Form3() = default;

void Form3::buildControls()
{
    auto *frame = new QGroupBox(QStringLiteral("Konfiguration"), this);
    frame->setObjectName(QStringLiteral("Frame1"));
    placeInTwips(frame, 120, 60, 6360, 5700);

    placeInTwips(makeLabel(frame, "Label1", QStringLiteral("CONNECT-ID:")), 120, 300, 1200, 255);
    m_connectId = makeLineEdit(frame, "connectid", QStringLiteral("FF-12-FD-F9"), QStringLiteral("CONNECT-ID"));
    placeInTwips(m_connectId, 1320, 270, 2400, 315);
    m_queryButton = makeButton(frame, "Command4", QStringLiteral("QUERY"), true);
    placeInTwips(m_queryButton, 3840, 270, 2400, 315);

    placeInTwips(makeLabel(frame, "Label2", QStringLiteral("SERVER:")), 120, 700, 1200, 255);
    m_host = makeLineEdit(frame, "host", QStringLiteral("192.168.0.10"), QStringLiteral("Server-Adresse"));
    placeInTwips(m_host, 1320, 670, 2400, 315);
    m_tcpPort = makeLineEdit(frame, "tcpport", QStringLiteral("1500"), QStringLiteral("TCP-Port"));
    placeInTwips(m_tcpPort, 3840, 670, 1000, 315);

    placeInTwips(makeLabel(frame, "Label3", QStringLiteral("COMPORT:")), 120, 1100, 1200, 255);
    m_portList = new QComboBox(frame);
    m_portList->setObjectName(QStringLiteral("Comboport"));
    m_portList->setAccessibleName(QStringLiteral("COMPORT"));
    placeInTwips(m_portList, 1320, 1070, 1000, 315);

    m_connectButton = makeButton(frame, "Command1", QStringLiteral("CONNECT!"), true);
    // CONNECT! and DISCONNECT both start disabled and change only through setConnectEnabled() and
    // setDisconnectEnabled().
    m_connectButton->setEnabled(false);
    placeInTwips(m_connectButton, 120, 1500, 3000, 375);
    m_disconnectButton = makeButton(frame, "Command3", QStringLiteral("DISCONNECT"), true);
    m_disconnectButton->setEnabled(false);
    placeInTwips(m_disconnectButton, 3240, 1500, 3000, 375);

    m_log = new QTextEdit(frame);
    m_log->setObjectName(QStringLiteral("log"));
    m_log->setAccessibleName(QStringLiteral("Tunnel-Protokoll"));
    m_log->setReadOnly(true);
    // The log only grows; an undo record of every line would grow beside it.
    m_log->setUndoRedoEnabled(false);
    m_log->setAcceptRichText(false);
    placeInTwips(m_log, 120, 1980, 6120, 3000);

    m_state = makeLabel(frame, "state", QString());
    m_state->setAccessibleName(QStringLiteral("Verbindungsstatus"));
    placeInTwips(m_state, 120, 5070, 4400, 255);

    m_txLamp = new TunnelLamp(Qt::red, frame);
    m_txLamp->setObjectName(QStringLiteral("tx1"));
    m_txLamp->setAccessibleName(QStringLiteral("TX: Daten zum Server"));
    placeInTwips(m_txLamp, 4680, 5040, 240, 240);
    m_txLabel = makeLabel(frame, "tx2", QStringLiteral("TX"));
    placeInTwips(m_txLabel, 4980, 5040, 360, 255);
    m_rxLamp = new TunnelLamp(Qt::green, frame);
    m_rxLamp->setObjectName(QStringLiteral("rx1"));
    m_rxLamp->setAccessibleName(QStringLiteral("RX: Daten vom Server"));
    placeInTwips(m_rxLamp, 5460, 5040, 240, 240);
    m_rxLabel = makeLabel(frame, "rx2", QStringLiteral("RX"));
    placeInTwips(m_rxLabel, 5760, 5040, 360, 255);

    m_loopback = new QCheckBox(QStringLiteral("loopback"), this);
    m_loopback->setObjectName(QStringLiteral("loopbacktest"));
    placeInTwips(m_loopback, 120, 5820, 2000, 255);
    m_lastStatus = makeLabel(this, "laststatus", QString::number(m_relay.lastStatus()));
    // Needs the explicit hide: Qt shows children along with their parent unless they were hidden
    // themselves.
    m_lastStatus->hide();

    connect(m_queryButton, &QPushButton::clicked, this, [this] { m_relay.query(); });
    connect(m_connectButton, &QPushButton::clicked, this, [this] { m_relay.connectRelay(); });
    connect(m_disconnectButton, &QPushButton::clicked, this, [this] { m_relay.disconnectRelay(); });

    // Makes a repeating timer that its own handler stops, so each start ends in one switching-off
    // of the lamp and its label.
    const auto lampTimer = [this](const char *name, QWidget *lamp, QLabel *label) {
        auto *timer = new QTimer(this);
        timer->setObjectName(QString::fromLatin1(name));
        timer->setInterval(kLampMs);
        connect(timer, &QTimer::timeout, this, handlergate::gated(this, [timer, lamp, label] {
                    lamp->hide();
                    label->hide();
                    timer->stop();
                }));
        // The lamps appear with the window like other children; this first run puts them out.
        timer->start();
        return timer;
    };
    m_txTimer = lampTimer("TXTIMER", m_txLamp, m_txLabel);
    m_rxTimer = lampTimer("rxtimer", m_rxLamp, m_rxLabel);

    // Interval 0 means the next turn of the event loop. Starting it again before it fires still
    // gives one timeout, so three appendLog() calls in a row lead to a single flushLog().
    m_logTimer = new QTimer(this);
    m_logTimer->setSingleShot(true);
    m_logTimer->setInterval(0);
    connect(m_logTimer, &QTimer::timeout, this, &Form3::flushLog);
}

void Form3::open(const QString &connectId, int com)
{
    show();
    m_connectId->setText(connectId);
    m_portList->clear();
    // The bare number, because comPort() turns this text back with toInt(): "7" gives 7, while
    // "COM7" would give 0.
    m_portList->addItem(QString::number(com));
    m_portList->setCurrentIndex(0);
    // Last, so that the query finds the ID and the port already in the controls.
    m_relay.query();
}

QString Form3::connectId() const
{
    return m_connectId->text();
}

QString Form3::host() const
{
    return m_host->text();
}

void Form3::setHost(const QString &host)
{
    m_host->setText(host);
}

QString Form3::tcpPort() const
{
    return m_tcpPort->text();
}

void Form3::setTcpPort(const QString &port)
{
    m_tcpPort->setText(port);
}

// Gives 0 when the list is empty, as it is before open().
int Form3::comPort() const
{
    return m_portList->currentText().toInt();
}

bool Form3::loopback() const
{
    return m_loopback->isChecked();
}

void Form3::setLoopback(bool on)
{
    m_loopback->setChecked(on);
}

void Form3::setConnectEnabled(bool enabled)
{
    m_connectButton->setEnabled(enabled);
}

void Form3::setDisconnectEnabled(bool enabled)
{
    m_disconnectButton->setEnabled(enabled);
}

// The line break goes in front of the text, so the log never ends in an empty line: "A" and then
// "B" wait as "\nA\nB".
void Form3::appendLog(const QString &text)
{
    m_pendingLog += QLatin1Char('\n');
    m_pendingLog += text;
    m_logTimer->start();
}

// Only notes the wish, so that the scroll happens after the waiting text is in. Without this call
// new lines leave the view where the user scrolled it.
void Form3::showLogEnd()
{
    m_scrollPending = true;
    m_logTimer->start();
}

void Form3::flushLog()
{
    if (!m_pendingLog.isEmpty()) {
        // A cursor of its own adds the text at the end without replacing what the user has
        // selected in the log.
        QTextCursor end(m_log->document());
        end.movePosition(QTextCursor::End);
        end.insertText(m_pendingLog);
        m_pendingLog.clear();
    }
    // Must follow the insertion, or the view would stop at the old end. The exchange clears the
    // request, so one call scrolls once.
    if (std::exchange(m_scrollPending, false)) {
        m_log->moveCursor(QTextCursor::End);
        m_log->ensureCursorVisible();
    }
}

void Form3::setStateLine(const QString &text)
{
    m_state->setText(text);
}

// With frames at 0, 100 and 200 ms the lamp goes out at about 150 and lights again at 200, until
// about 350.
void Form3::lightTxLamp()
{
    m_txLamp->show();
    m_txLabel->show();
    // A running timer keeps its tick: the lamp goes out 150 ms after the
    // first of a burst of frames, as a blink, not after the last.
    if (!m_txTimer->isActive())
        m_txTimer->start();
}

// Follows the same rule as lightTxLamp() on a separate timer, so the two lamps blink
// independently.
void Form3::lightRxLamp()
{
    m_rxLamp->show();
    m_rxLabel->show();
    if (!m_rxTimer->isActive())
        m_rxTimer->start();
}

// Clicks, timer ticks and even the closing of the window can run inside this call, so a caller
// must expect its state to have changed when it returns.
void Form3::pumpOnce()
{
    QCoreApplication::processEvents();
}

// Setting the flag before the callback keeps a nested close() from reporting twice. The event may
// arrive through pumpOnce(), so m_closed can run while the pumping call is still on the stack;
// deleting the window right there would take it away from under that call.
void Form3::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (!m_closedReported) {
        m_closedReported = true;
        if (m_closed)
            m_closed();
    }
}
