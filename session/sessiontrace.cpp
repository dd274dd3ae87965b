#include "sessiontrace.h"

Q_LOGGING_CATEGORY(lcSession, "rurozi.session")
