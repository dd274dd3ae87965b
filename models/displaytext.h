#ifndef DISPLAYTEXT_H
#define DISPLAYTEXT_H

#include <QString>

// Text that comes from a server (object and device names, refusals) is
// shown cut to a length a window line can use: laying out a name of a
// million characters would stop the window for minutes. The full text is
// kept wherever it is used on the wire.
namespace DisplayText {

// Names in rows and on the screens.
constexpr int MaxNameChars = 200;
// One message of the banner.
constexpr int MaxMessageChars = 1000;

// The text itself when it has at most maxChars characters, else its first
// characters followed by "…", maxChars in all; a surrogate pair is never
// split.
QString cut(const QString &text, int maxChars = MaxNameChars);

} // namespace DisplayText

#endif // DISPLAYTEXT_H
