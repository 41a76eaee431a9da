// The service server's chunks as the remote service takes them: a chunk
// that starts with "SENDEEPROM" or "GETEEPROM" is answered by the tool,
// anything else goes to the device. Each chunk is recognised by
// remoteCommand alone, and goes through the service socket's data event into
// a fresh remote service, with the terminal port closed and no mail account
// (the EEPROM mail fails at once, as without settings), whose answer must
// follow the same recognition.

#include "fuzzsupport.h"

#include "core/session.h"
#include "platform/tcpclient.h"
#include "service/remoteservice.h"
#include "service/reportmail.h"
#include "service/servicereports.h"
#include "service/terminal.h"

#include <memory>

namespace {

const QString kSendEepromAnswer = QStringLiteral("++SEND DEVICE EEPROM TO SERVER...");
const QString kGetEepromAnswer = QStringLiteral("++DOWNLOAD DEVICE EEPROM...");

class NoScreen final : public TerminalScreen {
public:
    void appendTerminalText(const QString &) override {}
    void colourTerminal() override {}
    void moveCaretToEnd() override {}
    void showNow() override {}
};

class NoView final : public RemoteServiceView {
public:
    void setRemoteEnabled(bool) override {}
};

Session &session()
{
    static Session session(AppSettings{}, fuzzsupport::scratchDirectory().path());
    return session;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietLogs();
    fuzzsupport::ensureApplication();
    session().fields.fwupdateser = QStringLiteral("0F0B1705");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzzsupport::kMaxInputBytes)
        return 0;
    const QByteArray chunk = fuzzsupport::bytesOf(data, size);

    NoScreen screen;
    NoView view;
    TcpClient socket;
    const ReportMail mail(session());
    Terminal terminal(session(), session().terminalPort, screen, socket, mail);
    RemoteService remote(session(), session().web, terminal, socket, mail, view);
    Q_EMIT socket.dataArrived(chunk);

    const RemoteCommand command = remoteCommand(chunk);
    const QString &shown = terminal.text();
    if (chunk.startsWith("SENDEEPROM")) {
        fuzzsupport::check(command == RemoteCommand::SendEeprom, "SENDEEPROM is recognised");
        fuzzsupport::check(shown.endsWith(kSendEepromAnswer), "SENDEEPROM is answered");
    } else if (chunk.startsWith("GETEEPROM")) {
        fuzzsupport::check(command == RemoteCommand::GetEeprom, "GETEEPROM is recognised");
        fuzzsupport::check(shown.endsWith(kGetEepromAnswer), "GETEEPROM is answered");
    } else {
        fuzzsupport::check(command == RemoteCommand::Device, "any other chunk is recognised as the device's");
        fuzzsupport::check(!shown.contains(kSendEepromAnswer) && !shown.contains(kGetEepromAnswer),
                           "any other chunk is the device's");
    }
    return 0;
}
