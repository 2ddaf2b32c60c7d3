// Intrusive reference counts and their holder.
//
// The counts are plain increments and decrements, not atomic: a counted
// object is used by one thread at a time, or under a lock of its owner.
// Whoever drops a count from 1 to 0 deletes the object.
#pragma once

#include <cstdint>
#include <utility>

namespace hostlink {

// A count with a virtual destructor, so that the last release deletes the
// object whatever its class.
class Counter {
public:
    Counter() = default;
    virtual ~Counter() = default;
    // A copy of a counted object is a new object: it starts uncounted.
    Counter(const Counter&) : count_(0) {}
    Counter& operator=(const Counter&) { return *this; }

    void addReference() { ++count_; }
    // True when this dropped the last reference (the caller deletes).
    bool dropReference() { return --count_ == 0; }
    uint32_t referenceCount() const { return count_; }

private:
    uint32_t count_ = 0;
};

// The same count without a virtual table; the holder deletes the object as
// the class it holds it as.
class Counted {
public:
    Counted() = default;
    Counted(const Counted&) : count_(0) {}
    Counted& operator=(const Counted&) { return *this; }

    void addReference() { ++count_; }
    bool dropReference() { return --count_ == 0; }
    uint32_t referenceCount() const { return count_; }

protected:
    ~Counted() = default;

private:
    uint32_t count_ = 0;
};

// Holder of one reference to a Counter or Counted object (or null).
template <typename T>
class CountedRef {
public:
    CountedRef() = default;
    // Takes the object, adding one to its count.
    explicit CountedRef(T* object) : object_(object) { acquire(); }
    CountedRef(const CountedRef& other) : object_(other.object_) { acquire(); }
    CountedRef(CountedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <typename U>
    CountedRef(const CountedRef<U>& other) : object_(other.get()) {
        acquire();
    }
    ~CountedRef() { release(); }

    CountedRef& operator=(const CountedRef& other) {
        assign(other.object_);
        return *this;
    }
    CountedRef& operator=(CountedRef&& other) noexcept {
        if (object_ != other.object_) {
            release();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    // Holds `object` instead of what it held; nothing when it is the same.
    void assign(T* object) {
        if (object == object_)
            return;
        T* old = object_;
        object_ = object;
        acquire();
        drop(old);
    }

    // Drops the reference held (deleting the object at zero); empty after.
    void release() { drop(std::exchange(object_, nullptr)); }

    // Takes the reference that a public class hands out for its private part
    // (a new object, such as a clone, that nobody counts yet).
    static CountedRef fromImplementation(T* implementation) { return CountedRef(implementation); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    friend bool operator==(const CountedRef& a, const CountedRef& b) { return a.object_ == b.object_; }

private:
    void acquire() {
        if (object_)
            object_->addReference();
    }
    static void drop(T* object) {
        if (object && object->dropReference())
            delete object;
    }
    T* object_ = nullptr;
};

}  // namespace hostlink
