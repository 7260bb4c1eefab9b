#include "plataforma/portas_pnp.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <memory>

namespace sms::os {

namespace {

// The "Ports (COM & LPT)" device class, {4d36e978-e325-11ce-bfc1-08002be10318}.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

struct DevInfoCloser {
    void operator()(void* set) const { SetupDiDestroyDeviceInfoList(set); }
};
using DevInfoSet = std::unique_ptr<void, DevInfoCloser>;

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::string trimmed_nuls(std::wstring w) {
    while (!w.empty() && w.back() == L'\0') {
        w.pop_back();
    }
    return narrow(w);
}

class RealPnp final : public PnpApi {
public:
    Result<std::vector<PnpDevice>> present_ports() override {
        HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE) {
            return fail("SetupDiGetClassDevsW: " + last_error_text());
        }
        set_.reset(set);
        std::vector<PnpDevice> out;
        for (DWORD i = 0;; ++i) {
            SP_DEVINFO_DATA data{};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInfo(set, i, &data)) {
                if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                    break;
                }
                return fail("SetupDiEnumDeviceInfo: " + last_error_text());
            }
            DWORD needed = 0;
            std::wstring id(MAX_DEVICE_ID_LEN, L'\0');
            if (!SetupDiGetDeviceInstanceIdW(set, &data, id.data(), static_cast<DWORD>(id.size()),
                                             &needed)) {
                if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                    continue; // a device that went away meanwhile
                }
                id.assign(needed, L'\0');
                if (!SetupDiGetDeviceInstanceIdW(set, &data, id.data(),
                                                 static_cast<DWORD>(id.size()), &needed)) {
                    continue;
                }
            }
            data_.push_back(data);
            out.push_back({static_cast<DevNode>(data.DevInst), trimmed_nuls(id)});
        }
        return out;
    }

    std::optional<DevNode> parent(DevNode node) override {
        DEVINST up = 0;
        if (CM_Get_Parent(&up, static_cast<DEVINST>(node), 0) != CR_SUCCESS) {
            return std::nullopt;
        }
        return static_cast<DevNode>(up);
    }

    std::optional<std::string> device_id(DevNode node) override {
        ULONG len = 0;
        if (CM_Get_Device_ID_Size(&len, static_cast<DEVINST>(node), 0) != CR_SUCCESS) {
            return std::nullopt;
        }
        std::wstring id(static_cast<size_t>(len) + 1, L'\0');
        if (CM_Get_Device_IDW(static_cast<DEVINST>(node), id.data(), static_cast<ULONG>(id.size()),
                              0) != CR_SUCCESS) {
            return std::nullopt;
        }
        return trimmed_nuls(std::move(id));
    }

    std::optional<std::string> port_name(const PnpDevice& device) override {
        for (auto& data : data_) {
            if (static_cast<DevNode>(data.DevInst) != device.node) {
                continue;
            }
            HKEY raw = SetupDiOpenDevRegKey(set_.get(), &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV,
                                            KEY_QUERY_VALUE);
            if (raw == INVALID_HANDLE_VALUE || raw == nullptr) {
                return std::nullopt;
            }
            Key key(raw);
            DWORD type = 0;
            DWORD bytes = 0;
            if (RegQueryValueExW(key.get(), L"PortName", nullptr, &type, nullptr, &bytes) !=
                    ERROR_SUCCESS ||
                (type != REG_SZ && type != REG_EXPAND_SZ)) {
                return std::nullopt;
            }
            std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
            bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
            if (RegQueryValueExW(key.get(), L"PortName", nullptr, &type,
                                 reinterpret_cast<BYTE*>(value.data()), &bytes) != ERROR_SUCCESS) {
                return std::nullopt;
            }
            value.resize(bytes / sizeof(wchar_t));
            return trimmed_nuls(std::move(value));
        }
        return std::nullopt;
    }

private:
    DevInfoSet set_;
    std::vector<SP_DEVINFO_DATA> data_;
};

} // namespace

Result<std::string> list_pnp_port_lines() {
    RealPnp api;
    return pnp_port_lines(api);
}

} // namespace sms::os
