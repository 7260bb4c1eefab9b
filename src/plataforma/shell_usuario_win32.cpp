#include "plataforma/shell_usuario_win32.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include <array>
#include <utility>

namespace sms::os {

namespace {

constexpr std::int32_t kOk = 0;

template <class T> struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p) {
            p->Release();
        }
    }
    void** out() { return reinterpret_cast<void**>(&p); }
};

struct Bstr {
    BSTR s;
    explicit Bstr(const std::wstring& text) : s(SysAllocString(text.c_str())) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s); }
};

// VARIANT holding a BSTR (VariantClear frees it) or an I4.
struct Variante {
    VARIANT v;
    Variante() { VariantInit(&v); }
    explicit Variante(const std::wstring& text) : Variante() {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text.c_str());
    }
    explicit Variante(int n) : Variante() {
        v.vt = VT_I4;
        v.lVal = n;
    }
    Variante(const Variante&) = delete;
    Variante& operator=(const Variante&) = delete;
    ~Variante() { VariantClear(&v); }
};

// A success that brought no object is no success.
std::int32_t got(HRESULT hr, const void* object) {
    return hr == S_OK && !object ? static_cast<std::int32_t>(E_NOINTERFACE)
                                 : static_cast<std::int32_t>(hr);
}

// The shell's objects want a single-threaded apartment; a thread already in another one
// (RPC_E_CHANGED_MODE) still works through COM's proxies.
struct Apartamento {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Apartamento() = default;
    Apartamento(const Apartamento&) = delete;
    Apartamento& operator=(const Apartamento&) = delete;
    ~Apartamento() {
        if (SUCCEEDED(hr)) {
            CoUninitialize();
        }
    }
};

class CadeiaReal final : public CadeiaShellUsuario {
public:
    std::int32_t shell_windows() override {
        const HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                            IID_IShellWindows, windows_.out());
        return got(hr, windows_.p);
    }
    std::int32_t desktop() override {
        Variante empty_location, empty_root;
        long hwnd = 0;
        const HRESULT hr = windows_.p->FindWindowSW(&empty_location.v, &empty_root.v, SWC_DESKTOP,
                                                    &hwnd, SWFO_NEEDDISPATCH,
                                                    reinterpret_cast<IDispatch**>(desktop_.out()));
        return got(hr, desktop_.p);
    }
    std::int32_t browser() override {
        Com<IServiceProvider> provider;
        HRESULT hr = desktop_.p->QueryInterface(IID_IServiceProvider, provider.out());
        if (FAILED(hr) || !provider.p) {
            return got(hr, provider.p);
        }
        hr = provider.p->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser_.out());
        return got(hr, browser_.p);
    }
    std::int32_t active_view() override {
        return got(browser_.p->QueryActiveShellView(&view_.p), view_.p);
    }
    std::int32_t view_background() override {
        return got(view_.p->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background_.out()),
                   background_.p);
    }
    std::int32_t folder_view() override {
        return got(background_.p->QueryInterface(IID_IShellFolderViewDual, folder_view_.out()),
                   folder_view_.p);
    }
    std::int32_t application() override {
        return got(folder_view_.p->get_Application(&application_.p), application_.p);
    }
    std::int32_t shell_dispatch() override {
        return got(application_.p->QueryInterface(IID_IShellDispatch2, shell_dispatch_.out()),
                   shell_dispatch_.p);
    }
    std::int32_t shell_execute(const std::wstring& file, const std::wstring& verb,
                               int show) override {
        Bstr target(file);
        Variante args{std::wstring()}, dir{std::wstring()}, operation{verb}, window{show};
        return static_cast<std::int32_t>(
            shell_dispatch_.p->ShellExecute(target.s, args.v, dir.v, operation.v, window.v));
    }

private:
    Apartamento com_; // first in, last out: every object is released before COM ends
    Com<IShellWindows> windows_;
    Com<IDispatch> desktop_;
    Com<IShellBrowser> browser_;
    Com<IShellView> view_;
    Com<IDispatch> background_;
    Com<IShellFolderViewDual> folder_view_;
    Com<IDispatch> application_;
    Com<IShellDispatch2> shell_dispatch_;
};

} // namespace

Result<> open_as_user_with(CadeiaShellUsuario& chain, std::string_view address) {
    using Passo = std::pair<const char*, std::function<std::int32_t()>>;
    const std::wstring file = widen(address);
    const std::array<Passo, 9> passos = {{
        {"ShellWindows", [&] { return chain.shell_windows(); }},
        {"FindWindowSW", [&] { return chain.desktop(); }},
        {"QueryService", [&] { return chain.browser(); }},
        {"QueryActiveShellView", [&] { return chain.active_view(); }},
        {"GetItemObject", [&] { return chain.view_background(); }},
        {"IShellFolderViewDual", [&] { return chain.folder_view(); }},
        {"Application", [&] { return chain.application(); }},
        {"IShellDispatch2", [&] { return chain.shell_dispatch(); }},
        {"ShellExecute", [&] { return chain.shell_execute(file, L"open", SW_SHOWNORMAL); }},
    }};
    for (const auto& [nome, passo] : passos) {
        // S_FALSE is FindWindowSW's "no such window": only S_OK goes on.
        if (const std::int32_t hr = passo(); hr != kOk) {
            return fail(fmt::format("o shell do usuário não abriu o endereço ({}: 0x{:08X})", nome,
                                    static_cast<std::uint32_t>(hr)));
        }
    }
    return {};
}

Result<> open_address_with(CadeiaShellUsuario& chain,
                           const std::function<Result<>(std::string_view)>& fallback,
                           std::string_view address) {
    if (open_as_user_with(chain, address)) {
        return {};
    }
    // No Explorer desktop (another shell, a service's session): this process opens it.
    return fallback(address);
}

std::unique_ptr<CadeiaShellUsuario> real_user_shell() {
    return std::make_unique<CadeiaReal>();
}

} // namespace sms::os
