/*
 * Splits a loader block into its parts and checks it, complement before checksum; the checksum
 * covers the data bytes alone, not the three header bytes.
 */
#include "loaderblock.h"

namespace devicesim::loaderblock {

Damage damage(const QByteArray &block)
{
    // Number 5 needs complement 250, and number 0 needs 255.
    if (quint8(block[kComplementOffset]) != quint8(255 - number(block)))
        return Damage::Complement;
    if (quint8(block[kChecksumOffset]) != checksum(data(block)))
        return Damage::Checksum;
    return Damage::None;
}

quint8 number(const QByteArray &block)
{
    return quint8(block[kNumberOffset]);
}

QByteArray data(const QByteArray &block)
{
    return block.mid(kDataOffset, kDataSize);
}

quint8 checksum(const QByteArray &data)
{
    unsigned sum = 0;
    for (const char byte : data)
        sum += quint8(byte);
    return quint8(sum & 0xFF);
}

} // namespace devicesim::loaderblock
