/*
 * Thin slots that pass server directory changes on to the shared row list operations.
 */
#include "serverlist.h"

ServerList::ServerList(QObject *parent)
    : QObject(parent)
{
}

void ServerList::push_back_item(ServerItem &item)
{
    // The new id is written into item; nothing is returned.
    pushBack(item);
}

void ServerList::remove_item(int index)
{
    removeAt(index);
}

void ServerList::remove_all()
{
    removeAll();
}
