#pragma once
// The chipeiras' ports straight from the Windows configuration manager, as the same four-field
// lines the PowerShell script prints ("hub|chip|port|name"), so grouping, keys and slot order
// stay what they were. The line builder works over an interface of the few calls it needs,
// so it is the same code under test and on Windows.

#include "plataforma/erro.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sms::os {

// A device node of the configuration manager (DEVINST).
using DevNode = std::uint32_t;

struct PnpDevice {
    DevNode node = 0;
    std::string instance_id; // as SetupDiGetDeviceInstanceIdW gives it
};

// The calls the line builder makes, one for one with the Windows ones.
class PnpApi {
public:
    virtual ~PnpApi() = default;
    // SetupDiGetClassDevsW(Ports, DIGCF_PRESENT) walked with SetupDiEnumDeviceInfo and
    // SetupDiGetDeviceInstanceIdW. An error here means the native way does not work.
    virtual Result<std::vector<PnpDevice>> present_ports() = 0;
    // CM_Get_Parent; nothing when the node has no parent or the call fails.
    virtual std::optional<DevNode> parent(DevNode node) = 0;
    // CM_Get_Device_IDW; nothing when the call fails.
    virtual std::optional<std::string> device_id(DevNode node) = 0;
    // "PortName" (REG_SZ) under the device's "Device Parameters" key (SetupDiOpenDevRegKey,
    // DIREG_DEV); nothing when the key or the value is missing or not a string.
    virtual std::optional<std::string> port_name(const PnpDevice& device) = 0;
};

// True when the instance id begins with USB\VID_04E2, letters compared ignoring case as the
// script's -like does.
bool is_chipeira_port(std::string_view instance_id);

// One line per chipeira port, each ended by a line feed, as the script prints them: a missing
// parent, grandparent or name is an empty field (the line parser drops lines without a name).
Result<std::string> pnp_port_lines(PnpApi& api);

// Windows only: pnp_port_lines over the real configuration manager.
Result<std::string> list_pnp_port_lines();

} // namespace sms::os
