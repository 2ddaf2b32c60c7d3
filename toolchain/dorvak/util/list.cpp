#include "dorasm/list.h"

namespace dorasm {

t_item* t_item::firstItem() const { return owner_ ? owner_->firstItem() : nullptr; }
t_item* t_item::lastItem() const { return owner_ ? owner_->lastItem() : nullptr; }

t_list::~t_list() { clear(); }

void t_list::append(t_item* item) {
    if (item->owner_)
        return insertBefore(nullptr, item);
    // A fresh item (every token as it is read) goes straight to the end.
    item->owner_ = this;
    item->previous_ = last_;
    item->next_ = nullptr;
    if (last_)
        last_->next_ = item;
    else
        first_ = item;
    last_ = item;
    ++count_;
}
void t_list::prepend(t_item* item) { insertAfter(nullptr, item); }

void t_list::insertAfter(t_item* position, t_item* item) {
    if (item == position)
        return;  // already in its place
    if (item->owner_)
        item->owner_->remove(item);
    item->owner_ = this;
    item->previous_ = position;
    item->next_ = position ? position->next_ : first_;
    if (item->next_)
        item->next_->previous_ = item;
    else
        last_ = item;
    if (position)
        position->next_ = item;
    else
        first_ = item;
    ++count_;
}

void t_list::insertBefore(t_item* position, t_item* item) {
    if (item == position)
        return;  // already in its place
    // An item moved within this list leaves it first, so that its old
    // neighbours are not taken for the new ones.
    if (item->owner_)
        item->owner_->remove(item);
    insertAfter(position ? position->previous_ : last_, item);
}

void t_list::remove(t_item* item) {
    if (item->owner_ != this)
        return;
    if (item->previous_)
        item->previous_->next_ = item->next_;
    else
        first_ = item->next_;
    if (item->next_)
        item->next_->previous_ = item->previous_;
    else
        last_ = item->previous_;
    item->owner_ = nullptr;
    item->next_ = item->previous_ = nullptr;
    --count_;
}

void t_list::clear() {
    while (first_)
        delete first_;  // each item leaves the list as it goes
}

}  // namespace dorasm
