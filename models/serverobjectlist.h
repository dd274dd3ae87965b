#ifndef SERVEROBJECTLIST_H
#define SERVEROBJECTLIST_H

#include <QObject>

#include "itemlist.h"
#include "serverobjectitem.h"

// The object and device rows of the connected server in display order,
// announced like the server directory. Appending returns the id handed out,
// which becomes the idParent of a header's device rows.
class ServerObjectList : public QObject, public ItemList<ServerObjectList, ServerObjectItem>
{
    Q_OBJECT

public:
    explicit ServerObjectList(QObject *parent = nullptr);

signals:
    void pre_item_pushed_back();
    void post_item_pushed_back();
    void pre_item_removed(int index);
    void post_item_removed();
    void signal_set_item(int index);

public slots:
    int push_back_item(ServerObjectItem &item);
    void remove_item(int index);
    void remove_all();
};

#endif // SERVEROBJECTLIST_H
