/*
 * Holds the HTTP helpers that need no connection: looking up a request header, naming a status
 * code and turning a Retry-After value into a wait. No state is kept between calls, and the caller
 * supplies the current time, so a wait can be worked out for any chosen moment. The status text is
 * built on the phrase table, whose empty answer selects the bare number. The Retry-After parser
 * tries plain digits first and a fixed-width date second, and gives nothing for text that fits
 * neither.
 */
#include "nuvem/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace sms::nuvem {

namespace {

// Sizes are compared first because std::equal reads as many characters from b as a has. The casts
// matter too: std::tolower is undefined for a negative char, which a byte above 0x7F can be.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// The scan follows the order of the list, and the result is a copy independent of the request. An
// absent header and one with an empty value look the same to the caller.
std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) {
            return v;
        }
    }
    return {};
}

// The views point at string literals, so they stay valid for the whole run. A code outside the
// table, such as 306, gives an empty view, which status_text relies on.
std::string_view reason_phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return {};
    }
}

std::optional<std::chrono::seconds> retry_after_wait(std::string_view value,
                                                     std::chrono::system_clock::time_point now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    // Has to come before the digit test: std::all_of is true for an empty range, so a blank value
    // would otherwise read as a wait of 0.
    if (value.empty()) {
        return std::nullopt;
    }
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t n = 0;
        for (char c : value) {
            // Capping at each step keeps the product within 64 bits however long the text is:
            // "99999999999" reaches 1000000000 at its tenth digit and stays there.
            n = std::min<std::int64_t>(n * 10 + (c - '0'), 1'000'000'000);
        }
        return std::chrono::seconds(n);
    }
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT" (29 characters).
    static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                              "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length test must stay first, since the fixed offsets used from here on are in range only
    // for 29 characters. The weekday has to be a known name but is not compared with the date.
    if (value.size() != 29 || value.substr(3, 2) != ", " || value.substr(25) != " GMT" ||
        std::ranges::find(kDays, value.substr(0, 3)) == kDays.end()) {
        return std::nullopt;
    }
    // Reads exactly len digits, so a sign or a padding space is rejected. With at most four digits
    // asked for, the int cannot overflow.
    auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
        int n = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (value[i] < '0' || value[i] > '9') {
                return std::nullopt;
            }
            n = n * 10 + (value[i] - '0');
        }
        return n;
    };
    const auto month = std::ranges::find(kMonths, value.substr(8, 3));
    const auto day = number(5, 2);
    const auto year = number(12, 4);
    const auto hh = number(17, 2);
    const auto mm = number(20, 2);
    const auto ss = number(23, 2);
    // The optionals are tested before they are dereferenced further along the same condition.
    // Second 60 is let through for leap seconds; the sum below carries 23:59:60 into 00:00:00 of
    // the next day.
    if (month == kMonths.end() || !day || !year || !hh || !mm || !ss || value[7] != ' ' ||
        value[11] != ' ' || value[16] != ' ' || value[19] != ':' || value[22] != ':' || *hh > 23 ||
        *mm > 59 || *ss > 60) {
        return std::nullopt;
    }
    // The table index is zero-based and chrono months start at 1: "Nov" is index 10, so month 11.
    const std::chrono::year_month_day ymd{
        std::chrono::year(*year),
        std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
        std::chrono::day(static_cast<unsigned>(*day))};
    // Catches what two digits alone allow, such as day 00 or 31 Feb.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const auto when = std::chrono::sys_days(ymd) + std::chrono::hours(*hh) +
                      std::chrono::minutes(*mm) + std::chrono::seconds(*ss);
    // The cast drops the fraction: a date 29.5 seconds ahead gives 29.
    const auto wait = std::chrono::duration_cast<std::chrono::seconds>(when - now);
    return wait.count() > 0 ? wait : std::chrono::seconds(0);
}

std::string status_text(int status) {
    auto phrase = reason_phrase(status);
    return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

} // namespace sms::nuvem
