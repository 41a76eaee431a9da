#pragma once

#include <QtMath>

// Window sizes are given in twips (1/1440 inch): 15 twips a pixel at 96 dpi,
// scaled with the screen's logical dpi.
inline int twipsToPixels(int twips, qreal logicalDpi)
{
    return qRound(twips * logicalDpi / 1440.0);
}
