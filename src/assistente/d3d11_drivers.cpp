#include "assistente/d3d11_drivers.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace sms::assistente {

Result<int> first_working_driver(const std::function<std::int32_t(int driver)>& create) {
    std::string tried;
    for (auto [driver, name] : {std::pair{kDriverHardware, "hardware"}, {kDriverWarp, "WARP"}}) {
        const std::int32_t hr = create(driver);
        if (hr >= 0) { // SUCCEEDED
            return driver;
        }
        tried += fmt::format("{}{}: 0x{:08X}", tried.empty() ? "" : ", ", name,
                             static_cast<std::uint32_t>(hr));
    }
    return fail("Direct3D 11 indisponível (" + tried + ")");
}

} // namespace sms::assistente
