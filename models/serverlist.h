#ifndef SERVERLIST_H
#define SERVERLIST_H

#include <QObject>

#include "itemlist.h"
#include "serveritem.h"

// The server directory in display order. Every change is announced with a
// pre/post pair of signals, so the models over it can bracket it exactly.
class ServerList : public QObject, public ItemList<ServerList, ServerItem>
{
    Q_OBJECT

public:
    explicit ServerList(QObject *parent = nullptr);

signals:
    void pre_item_pushed_back();
    void post_item_pushed_back();
    void pre_item_removed(int index);
    void post_item_removed();
    void signal_set_item(int index);

public slots:
    void push_back_item(ServerItem &item);
    void remove_item(int index);
    void remove_all();
};

#endif // SERVERLIST_H
