#ifndef SERVEROBJECTITEM_H
#define SERVEROBJECTITEM_H

#include <QString>

// One row of the object list: an object header (isDevice false) or a device.
// A device under a header carries the header's id in idParent and follows
// its isDeployed state.
struct ServerObjectItem
{
    int id = -1;
    int idParent = -1;
    bool isDevice = false;
    int state = 0;
    bool isDeployed = false;
    bool useTab = false;
    QString name;
    QString nameParent;
    int modbusRTUAddr = 0;
};

// idParent takes no part: it only links a device to its header and never
// changes what a view shows, so a record differing in it alone is not a
// change worth storing or announcing.
inline bool operator==(const ServerObjectItem &a, const ServerObjectItem &b)
{
    return a.id == b.id && a.isDevice == b.isDevice && a.state == b.state
           && a.isDeployed == b.isDeployed && a.useTab == b.useTab && a.name == b.name
           && a.nameParent == b.nameParent && a.modbusRTUAddr == b.modbusRTUAddr;
}

inline bool operator!=(const ServerObjectItem &a, const ServerObjectItem &b)
{
    return !(a == b);
}

#endif // SERVEROBJECTITEM_H
