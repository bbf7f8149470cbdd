#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tolven::win {

// The pages and host/core speak UTF-8; Windows' own calls take UTF-16.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's description of an error code, in one line ("The system cannot find the
// file specified."), the way strerror reads on Linux.
std::string errorText(DWORD code);

}  // namespace tolven::win
