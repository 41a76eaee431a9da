/*
 * Turns a connection's state number into its fixed report text by using it as an index.
 */
#include "platform/byteconnection.h"

QString socketStateText(int state)
{
    static const char *const kTexts[] = {
        "++TCP/IP-CONNECTION CLOSED!", "++TCP/IP-CONNECTION OPENED!", "++TCP/IP-CONNECTION READY!",
        "++CONNECTING TO HOST...",     "++SOLVE IP...",               "++REMOTE IP SOLVED!",
        "++CONNECTING TO SERVER...",   "++CONNECTED TO SERVER!",      "++REMOTE HOST CLOSED CONNECTION!",
        "++TCP/IP-CONNECTION ERROR!",
    };
    // The bounds match the ten entries, 0 to 9.
    if (state < 0 || state > 9)
        return {};
    return QString::fromLatin1(kTexts[state]);
}
