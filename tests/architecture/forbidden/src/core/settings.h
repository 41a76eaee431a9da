#include "platform/upward.h"

#include <QWidget>
