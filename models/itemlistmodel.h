#ifndef ITEMLISTMODEL_H
#define ITEMLISTMODEL_H

#include <QAbstractListModel>
#include <QPointer>

// A flat list model over one row list, shared by the list models. It keeps no
// copy of the rows: it reads them from the list and turns the list's
// announcements into model notifications. Derived supplies the roles:
//   static QVariant roleValue(const Item &item, int role)   (invalid for a foreign role)
//   static void setRoleValue(Item &item, int role, const QVariant &value)   (no-op for a foreign role)
// and overrides roleNames().
template <typename Derived, typename List, typename Item>
class ItemListModel : public QAbstractListModel
{
public:
    List *list() const { return mList; }

    // Resets the model and rewires it to the new list. Setting the same list
    // again resets again and still leaves one set of connections.
    void setList(List *list)
    {
        beginResetModel();
        if (mList)
            QObject::disconnect(mList, nullptr, this, nullptr);
        mList = list;
        if (list) {
            QObject::connect(list, &List::pre_item_pushed_back, this, [this] {
                const int row = mList->get_count();
                beginInsertRows(QModelIndex(), row, row);
            });
            QObject::connect(list, &List::post_item_pushed_back, this, [this] { endInsertRows(); });
            QObject::connect(list, &List::pre_item_removed, this,
                             [this](int index) { beginRemoveRows(QModelIndex(), index, index); });
            QObject::connect(list, &List::post_item_removed, this, [this] { endRemoveRows(); });
            QObject::connect(list, &List::signal_set_item, this, [this](int index) {
                const QModelIndex changed = this->index(index, 0);
                emit dataChanged(changed, changed, QVector<int>());
            });
            // The list belongs to someone else and may go first (the controller
            // dies before the QML engine); the views then see an empty model
            // instead of rows read from a dead object.
            QObject::connect(list, &QObject::destroyed, this, [this] {
                beginResetModel();
                endResetModel();
            });
        }
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (parent.isValid() || !mList)
            return 0;
        return mList->get_count();
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || !mList || index.row() >= mList->get_count())
            return QVariant();
        return Derived::roleValue(mList->get_item(index.row()), role);
    }

    // Stores silently and announces the one role itself, so only this model
    // hears of the change.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!mList)
            return false;
        Item item = mList->get_item(index.row());
        Derived::setRoleValue(item, role, value);
        if (!mList->set_item_silent(index.row(), item))
            return false;
        emit dataChanged(index, index, QVector<int>{ role });
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags;
    }

protected:
    explicit ItemListModel(QObject *parent)
        : QAbstractListModel(parent)
    {
    }

private:
    QPointer<List> mList;
};

#endif // ITEMLISTMODEL_H
