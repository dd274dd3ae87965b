/*
 * Forwards the object list slots to the shared row operations.
 */
#include "serverobjectlist.h"

ServerObjectList::ServerObjectList(QObject *parent)
    : QObject(parent)
{
}

int ServerObjectList::push_back_item(ServerObjectItem &item)
{
    // The returned id is what device rows store as idParent.
    return pushBack(item);
}

void ServerObjectList::remove_item(int index)
{
    removeAt(index);
}

void ServerObjectList::remove_all()
{
    removeAll();
}
