#pragma once
// The configuration image's layout as the format defines it, restated for the
// tests on purpose: a test that took these numbers from the code it checks
// would follow a change to them instead of catching it.
#include <QByteArray>

namespace imagelayout {

// Files: the window writes offsets 0 to 1021 (".tmp"); the connect stores the
// device's image with two bytes more and the firmware version (".eep"); the
// transfer to the device pads the window's image with two 0x00.
constexpr int kImageSize = 1022;
constexpr int kEepSize = 1026;
constexpr int kTransferSize = 1024;

constexpr int kCodeSize = 8;
constexpr int kCodeA = 0x000;         // 8 bytes per slot, slots 0 to 7
constexpr int kCodeB = 0x040;
constexpr int kOptionFlags = 0x080;   // bit 0 ignition off, bit 1 undervoltage, bit 2 sleep
constexpr int kWarnVoltage = 0x088;
constexpr int kParamA = 0x089;        // one byte per slot
constexpr int kParamB = 0x091;
constexpr int kSpeed = 0x099;
constexpr int kPageSeconds = 0x09A;
constexpr int kLineText = 0x200;      // 8 bytes per display line, by line, not by slot
constexpr int kSwitchCodeA = 0x3A0;
constexpr int kSwitchCodeB = 0x3A8;
// Where the device reports its serial number and identity bytes.
constexpr int kDeviceIdentity = 1008;
constexpr int kDeviceIdentitySize = 7;

// Display lines 1 to 6 sit in slots 0, 3, 4, 5, 6, 7.
constexpr int kLineSlot[] = {0, 3, 4, 5, 6, 7};
// The fixed entries of the vehicle.
constexpr int kKlemme15Slot = 1;
constexpr int kFeldregenerationSlot = 2;

constexpr int lineSlot(int line) { return kLineSlot[line - 1]; }
constexpr int codeA(int slot) { return kCodeA + kCodeSize * slot; }
constexpr int codeB(int slot) { return kCodeB + kCodeSize * slot; }
constexpr int paramA(int slot) { return kParamA + slot; }
constexpr int paramB(int slot) { return kParamB + slot; }
constexpr int lineText(int line) { return kLineText + kCodeSize * (line - 1); }

// An image built byte by byte; every byte not set holds the fill.
class ImageBytes {
public:
    explicit ImageBytes(int size = kImageSize, char fill = char(0xFF)) : m_bytes(size, fill) {}

    ImageBytes &put(int offset, const QByteArray &bytes)
    {
        m_bytes.replace(offset, bytes.size(), bytes);
        return *this;
    }
    ImageBytes &set(int offset, int value)
    {
        m_bytes[offset] = char(value);
        return *this;
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace imagelayout
