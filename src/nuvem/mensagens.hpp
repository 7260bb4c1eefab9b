#pragma once
// Short Portuguese sentences for the cloud failures a user can act on.

#include <string>
#include <string_view>

namespace sms::nuvem {

// "conectado" for exactly "ok"; a fixed sentence when the lower-cased text names a known
// situation (bad, expired or used code, no connection, already linked, unlinked in the panel);
// otherwise the text unchanged.
std::string user_message_for(std::string_view text);

// Lower-case mapping of Unicode letters (Latin, Greek, Cyrillic, Armenian, fullwidth and the
// other cased letters with a one-to-one mapping; U+0130 becomes "i" + U+0307). Invalid UTF-8
// sequences become U+FFFD.
std::string unicode_lower(std::string_view text);

} // namespace sms::nuvem
