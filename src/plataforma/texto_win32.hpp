#pragma once
// UTF-8 <-> UTF-16 for the Windows API (only included by *_win32.cpp files).

#include <string>
#include <string_view>

namespace sms::os {
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
} // namespace sms::os
