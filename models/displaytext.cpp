/*
 * Shortens server text for display without splitting a surrogate pair.
 */
#include "displaytext.h"

namespace DisplayText {

QString cut(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    int keep = qMax(0, maxChars - 1);
    // With maxChars 5 and a long text, 4 characters stay before the ellipsis; if the fourth is a
    // high surrogate, only 3 stay.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

} // namespace DisplayText
