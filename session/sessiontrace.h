#ifndef SESSIONTRACE_H
#define SESSIONTRACE_H

#include <QDebug>
#include <QLoggingCategory>
#include <QScopeGuard>

// The session client's trace: on by default, as it always was; switched
// off with QT_LOGGING_RULES="rurozi.session.debug=false".
Q_DECLARE_LOGGING_CATEGORY(lcSession)

// One trace line, its parts separated by spaces; nothing is formatted while
// the category's debug output is off.
template <typename... Parts>
void trace(const Parts &...parts)
{
    if (!lcSession().isDebugEnabled())
        return;
    QDebug line = QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).debug(lcSession());
    (line << ... << parts);
}

// "<where> - start" now (with the details, if any) and "<where> - stop" when
// the returned guard goes out of scope, so every start has its stop.
template <typename... Details>
auto traceScope(const char *where, const Details &...details)
{
    if constexpr (sizeof...(Details) == 0)
        trace(where, "- start");
    else
        trace(where, "- start:", details...);
    return qScopeGuard([where] { trace(where, "- stop"); });
}

#endif // SESSIONTRACE_H
