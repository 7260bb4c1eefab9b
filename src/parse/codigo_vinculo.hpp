#pragma once
// The panel's linking code as people write it: groups of four, dashes, spaces, lower case.

#include <cstddef>
#include <string>
#include <string_view>

namespace sms::parse {

inline constexpr std::size_t kLinkingCodeLength = 12;

// ASCII letters and digits only, a-z upper-cased; everything else (dashes, blanks, accented
// letters) is dropped.
std::string normalize_linking_code(std::string_view text);

} // namespace sms::parse
