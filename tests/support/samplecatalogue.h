#pragma once

#include <QString>

// The sample vehicle catalogue in tests/data/catalogue: a vehicle list and
// three vehicle files, scrambled with this key.
namespace samplecatalogue {

inline const QString kKey = QStringLiteral("Kx7Qm2Lp9Wz4");

// The folder that holds it in the source tree.
QString directory();

// Copies the vehicle list and the vehicle files into `programDirectory`;
// false when one of them could not be copied.
bool copyInto(const QString &programDirectory);

} // namespace samplecatalogue
