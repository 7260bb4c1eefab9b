#include "plataforma/pasta_segura.hpp"

#include <fmt/format.h>

#include <chrono>

namespace sms::os {

std::filesystem::path aside_path(const std::filesystem::path& dir, std::string_view stamp,
                                 int attempt) {
    auto name = dir.filename().native();
    const std::string suffix = attempt > 1 ? fmt::format(".nao-confiavel-{}-{}", stamp, attempt)
                                           : fmt::format(".nao-confiavel-{}", stamp);
    name.append(suffix.begin(), suffix.end()); // ASCII only
    return dir.parent_path() / name;
}

std::string aside_stamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

} // namespace sms::os
