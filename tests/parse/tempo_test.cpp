#include "parse/tempo.hpp"
#include "parse/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace sms::parse {
namespace {

using namespace std::chrono;

Instante at(std::int64_t unix_seconds, std::int64_t nanos = 0) {
    return Instante{duration_cast<Instante::duration>(seconds{unix_seconds} + nanoseconds{nanos})};
}

// 2025-01-31T14:05:09Z
constexpr std::int64_t kT = 1738332309;

TEST(FormatTime, FixedFractionDigitsTruncated) {
    EXPECT_EQ(format_rfc3339_millis(at(kT, 120'000'000)), "2025-01-31T14:05:09.120Z");
    EXPECT_EQ(format_rfc3339_millis(at(kT)), "2025-01-31T14:05:09.000Z");
    EXPECT_EQ(format_rfc3339_millis(at(kT, 999'999'000)), "2025-01-31T14:05:09.999Z");
    EXPECT_EQ(format_rfc3339_micros(at(kT, 123'456'789)), "2025-01-31T14:05:09.123456Z");
    EXPECT_EQ(format_rfc3339_micros(at(kT)), "2025-01-31T14:05:09.000000Z");
    EXPECT_EQ(format_rfc3339_millis(at(0)), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(format_rfc3339_millis(at(-1, 500'000'000)), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(format_rfc3339_millis(at(951782400)), "2000-02-29T00:00:00.000Z");
}

TEST(FormatTime, CompactStampHas17Digits) {
    EXPECT_EQ(format_compact_millis(at(kT, 120'000'000)), "20250131140509120");
    EXPECT_EQ(format_compact_millis(at(kT, 7'000'000)), "20250131140509007");
    EXPECT_EQ(format_compact_millis(at(0)), "19700101000000000");
}

TEST(ParseRfc3339, OffsetsAndFractions) {
    const std::vector<std::pair<std::string, std::optional<Instante>>> cases = {
        {"2025-01-31T14:05:09Z", at(kT)},
        {"2025-01-31T14:05:09.120Z", at(kT, 120'000'000)},
        {"2025-01-31T14:05:09.1Z", at(kT, 100'000'000)},
        {"2025-01-31T14:05:09.123456789Z", at(kT, 123'456'789)},
        {"2025-01-31t14:05:09z", at(kT)},
        {"2025-01-31 14:05:09Z", at(kT)},
        {"2025-01-31T11:05:09-03:00", at(kT)},
        {"2025-01-31T16:35:09+02:30", at(kT)},
        {"2025-02-01T00:05:09+10:00", at(kT)},
        {"2025-01-31T14:05:09+00:00", at(kT)},
        {"2024-02-29T00:00:00Z", at(1709164800)},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-01-31T24:00:00Z", std::nullopt},
        {"2025-01-31T14:60:00Z", std::nullopt},
        {"2025-01-31T14:05:60Z", std::nullopt},
        {"2025-01-31T14:05:09", std::nullopt},
        {"2025-01-31T14:05:09.Z", std::nullopt},
        {"2025-01-31T14:05:09.1234567890Z", std::nullopt},
        {"2025-01-31T14:05:09+0300", std::nullopt},
        {"2025-01-31T14:05:09+24:00", std::nullopt},
        {"2025-01-31T14:05:09Z ", std::nullopt},
        {"2025-1-31T14:05:09Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt}, // beyond the clock's range
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_rfc3339(text), expected);
    }
}

TEST(ParseRfc3339, RoundTripsOwnFormat) {
    const auto t = at(kT, 987'000'000);
    EXPECT_EQ(parse_rfc3339(format_rfc3339_millis(t)), t);
    EXPECT_EQ(unix_millis(t), kT * 1000 + 987);
    EXPECT_EQ(unix_millis(at(-1, 500'000'000)), -500);
}

TEST(FormatUuidV4, VersionAndVariantBits) {
    std::array<std::byte, 16> ones;
    ones.fill(std::byte{0xFF});
    EXPECT_EQ(format_uuid_v4(ones), "ffffffffffff4fffbfffffffffffffff");
    std::array<std::byte, 16> zeros{};
    EXPECT_EQ(format_uuid_v4(zeros), "00000000000040008000000000000000");
    std::array<std::byte, 16> seq;
    for (int i = 0; i < 16; ++i) {
        seq[static_cast<std::size_t>(i)] = static_cast<std::byte>(i * 17);
    }
    EXPECT_EQ(format_uuid_v4(seq), "00112233445546778899aabbccddeeff");
}

} // namespace
} // namespace sms::parse
