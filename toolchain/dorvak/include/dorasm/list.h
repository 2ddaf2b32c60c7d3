// Intrusive doubly linked lists: the token lists of the front end and the
// item lists of the object model are built on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dorasm {

class t_list;

// What the source listing shows of a code word.  The object model's code
// word fills it in; every other item leaves it alone.
struct ListingCodeWord {
    uint32_t address = 0;
    uint32_t value = 0;
    bool hasFixups = false;  // shown as "*" after the value
    bool placeholder = false;  // code-word flag 2: shown as "--------"
    std::string file;  // source file of the word
    int line = 0;  // source line of the word
};

class t_item {
public:
    t_item() = default;
    t_item(const t_item&) = delete;
    t_item& operator=(const t_item&) = delete;
    // Leaves its list first.
    virtual ~t_item();

    t_item* nextItem() const { return next_; }
    t_item* previousItem() const { return previous_; }
    t_item* firstItem() const;
    t_item* lastItem() const;
    t_list* owner() const { return owner_; }

    // True for a code word, which then describes itself for the listing.
    virtual bool describeForListing(ListingCodeWord& /*out*/) const { return false; }

private:
    friend class t_list;
    t_list* owner_ = nullptr;
    t_item* next_ = nullptr;
    t_item* previous_ = nullptr;
};

// Owns its items: destroying the list destroys them.
class t_list {
public:
    t_list() = default;
    t_list(const t_list&) = delete;
    t_list& operator=(const t_list&) = delete;
    virtual ~t_list();

    t_item* firstItem() const { return first_; }
    t_item* lastItem() const { return last_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    void append(t_item* item);
    void prepend(t_item* item);
    void insertAfter(t_item* position, t_item* item);  // position null: at the front
    void insertBefore(t_item* position, t_item* item);  // position null: at the end
    // Takes the item out without destroying it.
    void remove(t_item* item);
    // Destroys every item.
    void clear();

private:
    t_item* first_ = nullptr;
    t_item* last_ = nullptr;
    size_t count_ = 0;
};

// Leaves its list first.
inline t_item::~t_item() {
    if (owner_)
        owner_->remove(this);
}

}  // namespace dorasm
