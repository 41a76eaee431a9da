/*
 * Splits an update information body into its number and texts; an empty body gives an empty
 * newestText, no number and no versionText.
 */
#include "core/updateinformation.h"

#include "core/textfields.h"

namespace updateinformation {

UpdateInformation parse(const QByteArray &body)
{
    const QStringList fields = textfields::split(textfields::fromBytes(body));
    UpdateInformation information;
    information.newestText = fields.value(0);
    information.newest = textfields::leadingNumber(information.newestText);
    if (fields.size() >= 2)
        information.versionText = fields.at(1);
    return information;
}

} // namespace updateinformation
