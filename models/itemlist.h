#ifndef ITEMLIST_H
#define ITEMLIST_H

#include <QObject>
#include <QVector>

// Rows, ids and change announcements shared by the row lists. Derived is the
// QObject list class: it declares the announcement signals (moc does not
// process templates) and forwards its slots to the protected operations here.
// Item needs an int `id` and an operator== that says when a stored row really
// changes.
template <typename Derived, typename Item>
class ItemList
{
public:
    QVector<Item> get_items() const { return mFront ? mItems.mid(mFront) : mItems; }

    Item get_item(int index) const { return inRange(index) ? mItems.at(mFront + index) : Item(); }

    int get_count() const { return mItems.size() - mFront; }

    bool is_empty() const { return get_count() == 0; }

    int index_of_id(int id) const
    {
        for (int row = 0; row < get_count(); ++row) {
            if (mItems.at(mFront + row).id == id)
                return row;
        }
        return -1;
    }

    bool set_item(int index, const Item &item)
    {
        if (!set_item_silent(index, item))
            return false;
        emit self()->signal_set_item(index);
        return true;
    }

    // Only for a model that announces the change itself.
    bool set_item_silent(int index, const Item &item)
    {
        if (!inRange(index) || mItems.at(mFront + index) == item)
            return false;
        mItems[mFront + index] = item;
        return true;
    }

    bool remove_item_by_id(int id)
    {
        const int row = index_of_id(id);
        if (row < 0)
            return false;
        removeRow(row);
        return true;
    }

protected:
    ItemList() = default;
    ~ItemList() = default;

    // Gives the item the next id (the caller sees it) and appends a copy.
    int pushBack(Item &item)
    {
        item.id = mNextId++;
        emit self()->pre_item_pushed_back();
        mItems.append(item);
        emit self()->post_item_pushed_back();
        return item.id;
    }

    void removeAt(int index)
    {
        if (inRange(index))
            removeRow(index);
    }

    // Row by row from the front, so every model sees plain removals, never a
    // reset; the id counter restarts even when the list is already empty.
    // The removed rows are only counted off the front and freed together at
    // the end: erasing row 0 again and again would move every row behind it
    // each time.
    void removeAll()
    {
        mNextId = 0;
        while (get_count() > 0) {
            emit self()->pre_item_removed(0);
            mItems[mFront] = Item();
            ++mFront;
            emit self()->post_item_removed();
        }
        mItems.clear();
        mFront = 0;
    }

    QVector<Item> mItems;
    int mNextId = 0;

private:
    bool inRange(int index) const { return index >= 0 && index < get_count(); }

    void removeRow(int index)
    {
        emit self()->pre_item_removed(index);
        mItems.removeAt(mFront + index);
        emit self()->post_item_removed();
    }

    // Rows before this position are already removed (only while removeAll
    // runs).
    int mFront = 0;

    Derived *self() { return static_cast<Derived *>(this); }
};

#endif // ITEMLIST_H
