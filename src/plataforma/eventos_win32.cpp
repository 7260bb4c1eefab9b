#include "plataforma/eventos.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <memory>

namespace sms::os {

namespace {

Error call_failed(const char* call, unsigned long code) {
    return Error(std::string(call) + ": " + error_text(code));
}

class RealEventLog final : public EventLogApi {
public:
    Result<Handle> register_source(const std::string& source) override {
        HANDLE h = RegisterEventSourceW(nullptr, widen(source).c_str());
        if (h == nullptr) {
            return fail(call_failed("RegisterEventSourceW", GetLastError()));
        }
        return h;
    }
    Result<> report(Handle h, std::uint16_t type, std::uint32_t id,
                    const std::string& text) override {
        const std::wstring w = widen(text);
        const wchar_t* strings[] = {w.c_str()};
        if (!ReportEventW(h, type, 0, id, nullptr, 1, 0, strings, nullptr)) {
            return fail(call_failed("ReportEventW", GetLastError()));
        }
        return {};
    }
    void deregister(Handle h) override { DeregisterEventSource(h); }
};

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

class RealRegistry final : public EventSourceRegistry {
public:
    Result<> create_key(const std::string& path) override {
        HKEY raw = nullptr;
        LSTATUS s = RegCreateKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, nullptr,
                                    REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &raw, nullptr);
        if (s != ERROR_SUCCESS) {
            return fail(call_failed("RegCreateKeyExW", static_cast<unsigned long>(s)));
        }
        key_.reset(raw);
        return {};
    }
    Result<> set_expand_string(const std::string& name, const std::string& value) override {
        const std::wstring w = widen(value);
        return set(name, REG_EXPAND_SZ, w.c_str(),
                   static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    }
    Result<> set_dword(const std::string& name, std::uint32_t value) override {
        const DWORD v = value;
        return set(name, REG_DWORD, &v, sizeof v);
    }
    Result<> delete_key(const std::string& path) override {
        LSTATUS s = RegDeleteKeyW(HKEY_LOCAL_MACHINE, widen(path).c_str());
        if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) {
            return fail(call_failed("RegDeleteKeyW", static_cast<unsigned long>(s)));
        }
        return {};
    }

private:
    Result<> set(const std::string& name, DWORD type, const void* data, DWORD bytes) {
        if (!key_) {
            return fail("RegSetValueExW: nenhuma chave aberta");
        }
        LSTATUS s = RegSetValueExW(key_.get(), widen(name).c_str(), 0, type,
                                   static_cast<const BYTE*>(data), bytes);
        if (s != ERROR_SUCCESS) {
            return fail(call_failed("RegSetValueExW", static_cast<unsigned long>(s)));
        }
        return {};
    }

    Key key_;
};

} // namespace

Result<> report_event(const std::string& source, EventKind kind, const std::string& text) {
    RealEventLog api;
    return report_event(api, source, kind, text);
}

Result<> register_event_source(const std::string& source,
                               const std::filesystem::path& message_file) {
    RealRegistry registry;
    return register_event_source(registry, source, message_file);
}

Result<> remove_event_source(const std::string& source) {
    RealRegistry registry;
    return remove_event_source(registry, source);
}

} // namespace sms::os
