#include "parse/tempo.hpp"

#include <date/date.h>

#include <cstdio>

namespace sms::parse {

namespace {

using namespace std::chrono;

// Calendar parts of t in UTC, with sub-second digits of the given precision.
template <class Precision> struct Partes {
    date::year_month_day ymd;
    date::hh_mm_ss<Precision> hms;
};

template <class Precision> Partes<Precision> partes(Instante t) {
    const auto tp = floor<Precision>(t);
    const auto day = floor<date::days>(tp);
    return {date::year_month_day{day}, date::hh_mm_ss<Precision>{tp - day}};
}

std::string format_with(Instante t, int digits) {
    char buf[64];
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long long fraction = 0;
    if (digits == 3) {
        auto p = partes<milliseconds>(t);
        year = static_cast<int>(p.ymd.year());
        month = static_cast<unsigned>(p.ymd.month());
        day = static_cast<unsigned>(p.ymd.day());
        hour = static_cast<unsigned>(p.hms.hours().count());
        minute = static_cast<unsigned>(p.hms.minutes().count());
        second = static_cast<unsigned>(p.hms.seconds().count());
        fraction = p.hms.subseconds().count();
    } else {
        auto p = partes<microseconds>(t);
        year = static_cast<int>(p.ymd.year());
        month = static_cast<unsigned>(p.ymd.month());
        day = static_cast<unsigned>(p.ymd.day());
        hour = static_cast<unsigned>(p.hms.hours().count());
        minute = static_cast<unsigned>(p.hms.minutes().count());
        second = static_cast<unsigned>(p.hms.seconds().count());
        fraction = p.hms.subseconds().count();
    }
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%0*lldZ", year, month, day, hour,
                  minute, second, digits, fraction);
    return buf;
}

bool digits_at(std::string_view s, std::size_t pos, std::size_t n, int& value) {
    if (pos + n > s.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

} // namespace

std::string format_rfc3339_millis(Instante t) {
    return format_with(t, 3);
}

std::string format_rfc3339_micros(Instante t) {
    return format_with(t, 6);
}

std::string format_compact_millis(Instante t) {
    auto p = partes<milliseconds>(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u%02u%02u%02u%03lld", static_cast<int>(p.ymd.year()),
                  static_cast<unsigned>(p.ymd.month()), static_cast<unsigned>(p.ymd.day()),
                  static_cast<unsigned>(p.hms.hours().count()),
                  static_cast<unsigned>(p.hms.minutes().count()),
                  static_cast<unsigned>(p.hms.seconds().count()),
                  static_cast<long long>(p.hms.subseconds().count()));
    return buf;
}

std::optional<Instante> parse_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits_at(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits_at(s, 5, 2, month) ||
        s[7] != '-' || !digits_at(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        !digits_at(s, 11, 2, hour) || s[13] != ':' || !digits_at(s, 14, 2, minute) ||
        s[16] != ':' || !digits_at(s, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    long long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (n == 9) {
                return std::nullopt;
            }
            nanos = nanos * 10 + (s[pos] - '0');
            ++pos;
            ++n;
        }
        if (n == 0) {
            return std::nullopt;
        }
        for (; n < 9; ++n) {
            nanos *= 10;
        }
    }
    int offset_minutes = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int sign = s[pos] == '-' ? -1 : 1;
        int oh, om;
        if (!digits_at(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits_at(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset_minutes = sign * (oh * 60 + om);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const long long secs =
        static_cast<long long>(date::sys_days{ymd}.time_since_epoch().count()) * 86400 +
        hour * 3600LL + minute * 60LL + second - offset_minutes * 60LL;
    // Outside what the clock's representation holds (ns: about 1678 to 2262).
    const auto max_secs = duration_cast<seconds>(Instante::duration::max()).count() - 1;
    const auto min_secs = duration_cast<seconds>(Instante::duration::min()).count() + 1;
    if (secs > max_secs || secs < min_secs) {
        return std::nullopt;
    }
    return Instante{duration_cast<Instante::duration>(seconds{secs}) +
                    duration_cast<Instante::duration>(nanoseconds{nanos})};
}

std::int64_t unix_millis(Instante t) {
    return floor<milliseconds>(t.time_since_epoch()).count();
}

} // namespace sms::parse
