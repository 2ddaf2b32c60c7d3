// Base of classes whose objects must not be copied (threads, call-back
// interfaces, link abstractions).
#pragma once

namespace hostlink {

class NoCopy {
public:
    NoCopy() = default;
    virtual ~NoCopy() = default;
    NoCopy(const NoCopy&) = delete;
    NoCopy& operator=(const NoCopy&) = delete;
};

}  // namespace hostlink
