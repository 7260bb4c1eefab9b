#pragma once
// Which Direct3D 11 driver the window's fallback gets: the video card's, then WARP, the
// software rasteriser every Windows since 8 has (also over Remote Desktop and on the basic
// display adapter). Kept apart from the window so the order is checked on any machine.

#include "plataforma/erro.hpp"

#include <cstdint>
#include <functional>

namespace sms::assistente {

// D3D_DRIVER_TYPE values as Microsoft documents them.
inline constexpr int kDriverHardware = 1; // D3D_DRIVER_TYPE_HARDWARE
inline constexpr int kDriverWarp = 5;     // D3D_DRIVER_TYPE_WARP

// `create` makes the device and swap chain with that driver and gives the HRESULT. Returns the
// driver that worked, or "Direct3D 11 indisponível (hardware: 0x..., WARP: 0x...)".
Result<int> first_working_driver(const std::function<std::int32_t(int driver)>& create);

} // namespace sms::assistente
