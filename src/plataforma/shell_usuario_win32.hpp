#pragma once
// Opening an address as the logged-on user: the desktop's own shell (Explorer, unelevated) runs
// ShellExecute for us, so an elevated window does not start an elevated browser (which Edge
// warns about and which cannot hand the address to the browser already open). The chain, as
// Microsoft documents each step:
//   IShellWindows::FindWindowSW(SWC_DESKTOP) -> IServiceProvider::QueryService(
//   SID_STopLevelBrowser, IShellBrowser) -> QueryActiveShellView -> IShellView::GetItemObject(
//   SVGIO_BACKGROUND, IDispatch) -> IShellFolderViewDual -> get_Application ->
//   IShellDispatch2::ShellExecute.
// The steps are virtual so tests script them (only included by *_win32.cpp files and Windows
// tests).

#include "plataforma/erro.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sms::os {

class CadeiaShellUsuario {
public:
    virtual ~CadeiaShellUsuario() = default;
    // Each gives the HRESULT; the objects stay inside until the chain is destroyed.
    virtual std::int32_t shell_windows() = 0;   // CoCreateInstance(CLSID_ShellWindows)
    virtual std::int32_t desktop() = 0;         // FindWindowSW(SWC_DESKTOP, SWFO_NEEDDISPATCH)
    virtual std::int32_t browser() = 0;         // QueryService(SID_STopLevelBrowser)
    virtual std::int32_t active_view() = 0;     // QueryActiveShellView
    virtual std::int32_t view_background() = 0; // GetItemObject(SVGIO_BACKGROUND, IDispatch)
    virtual std::int32_t folder_view() = 0;     // QueryInterface(IShellFolderViewDual)
    virtual std::int32_t application() = 0;     // get_Application
    virtual std::int32_t shell_dispatch() = 0;  // QueryInterface(IShellDispatch2)
    // ShellExecute(file, "", "", verb, show)
    virtual std::int32_t shell_execute(const std::wstring& file, const std::wstring& verb,
                                       int show) = 0;
};

// Runs the chain in order for `address` with "open" and SW_SHOWNORMAL; the first failed step
// ends it: "o shell do usuário não abriu o endereço (<step>: 0x...)". FindWindowSW's S_FALSE
// (no desktop window: Explorer is not the shell) is a failure too.
Result<> open_as_user_with(CadeiaShellUsuario& chain, std::string_view address);

// The user's shell first; when it fails, `fallback` (ShellExecuteExW from this process).
Result<> open_address_with(CadeiaShellUsuario& chain,
                           const std::function<Result<>(std::string_view)>& fallback,
                           std::string_view address);

// The real chain; COM is set up for this thread while it lives.
std::unique_ptr<CadeiaShellUsuario> real_user_shell();

} // namespace sms::os
