#ifndef ROWTEXT_H
#define ROWTEXT_H

#include <QString>
#include <QStringList>

#include "serverobjectlist.h"

// One row of the object list as one line, so a test compares whole lists
// with one statement: "id kind pIdParent sState open|shut [tab]
// nameParent|name", and " @address" when the Modbus address matters.
inline QString rowText(const ServerObjectItem &r, bool withAddress)
{
    QString text = QStringLiteral("%1 %2 p%3 s%4 %5%6 %7|%8")
                           .arg(r.id)
                           .arg(r.isDevice ? "dev" : "obj")
                           .arg(r.idParent)
                           .arg(r.state)
                           .arg(r.isDeployed ? "open" : "shut")
                           .arg(r.useTab ? " tab" : "")
                           .arg(r.nameParent, r.name);
    if (withAddress)
        text += QStringLiteral(" @%1").arg(r.modbusRTUAddr);
    return text;
}

inline QStringList rowTexts(const ServerObjectList &list, bool withAddress)
{
    QStringList result;
    for (const ServerObjectItem &r : list.get_items())
        result << rowText(r, withAddress);
    return result;
}

#endif // ROWTEXT_H
