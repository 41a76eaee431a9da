#pragma once

// Shared with the demo's servers, so it lives beside them.
#include "localservers/smtpserver.h"
