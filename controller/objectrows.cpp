#include "objectrows.h"

namespace ObjectRows {

void build(ServerObjectList &rows, const QVector<infoObject> &objects)
{
    rows.remove_all();
    for (const infoObject &object : objects) {
        int idParent = -1;
        if (object.devices.size() > 1) {
            ServerObjectItem header;
            header.name = object.name;
            idParent = rows.push_back_item(header);
        }
        for (const infoDevice &device : object.devices) {
            ServerObjectItem row;
            row.idParent = idParent;
            row.isDevice = true;
            row.state = object.state;
            row.useTab = idParent != -1;
            row.name = device.name;
            row.nameParent = object.name;
            row.modbusRTUAddr = device.modbusRTUAddr;
            rows.push_back_item(row);
        }
    }
}

// set_item announces only a row that differs from what it holds. No row has
// a negative id, while every top-level row has idParent -1.
void setDeployed(ServerObjectList &rows, int id, bool deployed)
{
    if (id < 0)
        return;
    for (int row = 0; row < rows.get_count(); ++row) {
        ServerObjectItem item = rows.get_item(row);
        if (item.id != id && item.idParent != id)
            continue;
        item.isDeployed = deployed;
        rows.set_item(row, item);
    }
}

} // namespace ObjectRows
