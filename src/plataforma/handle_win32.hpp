#pragma once
// Owner of one kernel handle: closed when the owner goes, on every path.

#include <windows.h>

#include <utility>

namespace sms::os {

class HandleWin32 {
public:
    HandleWin32() = default;
    explicit HandleWin32(HANDLE h) : h_(h) {}
    HandleWin32(const HandleWin32&) = delete;
    HandleWin32& operator=(const HandleWin32&) = delete;
    HandleWin32(HandleWin32&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    HandleWin32& operator=(HandleWin32&& o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    ~HandleWin32() {
        if (valid()) {
            CloseHandle(h_);
        }
    }

    // Both "no handle" values the API returns: nullptr and INVALID_HANDLE_VALUE.
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; } // for calls that return the handle through a pointer

private:
    HANDLE h_ = nullptr;
};

} // namespace sms::os
