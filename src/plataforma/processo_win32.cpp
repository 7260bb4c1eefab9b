#include "plataforma/processo.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <vector>

namespace sms::os {

namespace {

struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        h = nullptr;
    }
};

// Limits inheritance to the two handles meant for the child, so a process started at the
// same moment by another thread does not get our pipe (and keep it open).
struct HandleList {
    std::vector<unsigned char> buf;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    HANDLE handles[2];

    bool init(HANDLE a, HANDLE b) {
        handles[0] = a;
        handles[1] = b;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buf.resize(size);
        auto* l = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf.data());
        if (!InitializeProcThreadAttributeList(l, 1, 0, &size)) {
            return false;
        }
        list = l;
        return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                         sizeof handles, nullptr, nullptr) != 0;
    }
    ~HandleList() {
        if (list != nullptr) {
            DeleteProcThreadAttributeList(list);
        }
    }
};

} // namespace

Result<ProcessResult> run_process(std::string_view program, std::span<const std::string> args) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle rd, wr;
    if (!CreatePipe(&rd.h, &wr.h, &sa, 0)) {
        return fail(last_error_text());
    }
    SetHandleInformation(rd.h, HANDLE_FLAG_INHERIT, 0);
    Handle nul{CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (nul.h == INVALID_HANDLE_VALUE) {
        return fail(last_error_text());
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.h;
    si.StartupInfo.hStdOutput = wr.h;
    si.StartupInfo.hStdError = nul.h;
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    HandleList inherit;
    if (inherit.init(wr.h, nul.h)) {
        si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        si.lpAttributeList = inherit.list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    std::wstring line = widen(windows_command_line(program, args));
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &si.StartupInfo, &pi)) {
        return fail(last_error_text());
    }
    Handle process{pi.hProcess}, thread{pi.hThread};
    wr.reset(); // the pipe ends when the child (the only other holder) exits
    nul.reset();

    ProcessResult result;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(rd.h, buf, sizeof buf, &n, nullptr)) {
            break; // ERROR_BROKEN_PIPE: the child closed its end
        }
        result.output.append(buf, n);
    }
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

} // namespace sms::os
