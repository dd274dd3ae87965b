/*
 * Maps object and device rows to QML roles in both directions. The two name roles are read through
 * DisplayText::cut, so a view gets at most 200 characters while the row keeps the full text.
 * Writes go to a copy of the row, which setData stores only if it changed.
 */
#include "serverobjectmodel.h"

#include "displaytext.h"

ServerObjectModel::ServerObjectModel(QObject *parent)
    : ItemListModel(parent)
{
}

QHash<int, QByteArray> ServerObjectModel::roleNames() const
{
    return {
        { RoleId, "id" },
        { RoleIsDevice, "isDevice" },
        { RoleState, "state" },
        { RoleIsDeployed, "isDeployed" },
        { RoleUseTab, "useTab" },
        { RoleName, "name" },
        { RoleNameParent, "nameParent" },
        { RoleModbusRTUAddr, "modbusRTUAddr" },
    };
}

QVariant ServerObjectModel::roleValue(const ServerObjectItem &item, int role)
{
    switch (role) {
    case RoleId:
        return item.id;
    case RoleIsDevice:
        return item.isDevice;
    case RoleState:
        // The raw integer from the server, passed on whatever its value.
        return item.state;
    case RoleIsDeployed:
        return item.isDeployed;
    case RoleUseTab:
        return item.useTab;
    case RoleName:
        // A 500-character name reads as its first 199 characters followed by an ellipsis.
        return DisplayText::cut(item.name);
    case RoleNameParent:
        return DisplayText::cut(item.nameParent);
    case RoleModbusRTUAddr:
        return item.modbusRTUAddr;
    default:
        return QVariant();
    }
}

void ServerObjectModel::setRoleValue(ServerObjectItem &item, int role, const QVariant &value)
{
    // A role not listed leaves item unchanged, so setData returns false.
    switch (role) {
    case RoleId:
        item.id = value.toInt();
        break;
    case RoleIsDevice:
        item.isDevice = value.toBool();
        break;
    case RoleState:
        item.state = value.toInt();
        break;
    case RoleIsDeployed:
        item.isDeployed = value.toBool();
        break;
    case RoleUseTab:
        item.useTab = value.toBool();
        break;
    // The text given is stored as the full name; reading it back still passes through the cut.
    case RoleName:
        item.name = value.toString();
        break;
    case RoleNameParent:
        item.nameParent = value.toString();
        break;
    case RoleModbusRTUAddr:
        item.modbusRTUAddr = value.toInt();
        break;
    default:
        break;
    }
}
