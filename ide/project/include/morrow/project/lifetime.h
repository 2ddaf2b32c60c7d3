// A token that expires when the model object holding it goes, so that a
// view of the object that may outlive it (the host's wrappers handed to
// plug-ins) can tell without touching freed memory.  A copy of the holder
// gets a token of its own.
#pragma once

#include <memory>

class Lifetime {
public:
    Lifetime() : token_(std::make_shared<char>()) {}
    Lifetime(const Lifetime&) : Lifetime() {}
    Lifetime& operator=(const Lifetime&) { return *this; }

    std::weak_ptr<void> watch() const { return token_; }

private:
    std::shared_ptr<void> token_;
};
