#include "plataforma/processo.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <filesystem>
#include <optional>
#include <stop_token>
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

namespace {

struct Reader {
    HANDLE pipe = nullptr;
    std::string output;
};

DWORD WINAPI read_all(LPVOID arg) {
    auto* r = static_cast<Reader*>(arg);
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(r->pipe, buf, sizeof buf, &n, nullptr)) {
            return 0; // ERROR_BROKEN_PIPE once every holder closed its end (or cancelled)
        }
        r->output.append(buf, n);
    }
}

} // namespace

Result<ProcessResult> run_process_limited(std::string_view program,
                                          std::span<const std::string> args,
                                          const RunLimits& limits) {
    const std::wstring application = widen(program);
    if (!std::filesystem::path(application).is_absolute()) {
        // A bare name would be searched for in our own folder and the working folder first.
        return fail("programa sem caminho completo: " + std::string(program));
    }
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
    Handle stop_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (stop_event.h == nullptr) {
        return fail(last_error_text());
    }
    // The job ends whatever the program started along with it, so our pipe closes too.
    Handle job{CreateJobObjectW(nullptr, nullptr)};
    if (job.h != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.h;
    si.StartupInfo.hStdOutput = wr.h;
    si.StartupInfo.hStdError = nul.h;
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    HandleList inherit;
    if (inherit.init(wr.h, nul.h)) {
        si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        si.lpAttributeList = inherit.list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    std::wstring line = widen(windows_command_line(program, args));
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &si.StartupInfo, &pi)) {
        return fail(last_error_text());
    }
    Handle process{pi.hProcess}, thread{pi.hThread};
    const bool in_job = job.h != nullptr && AssignProcessToJobObject(job.h, process.h);
    ResumeThread(thread.h);
    wr.reset(); // the pipe ends when the child (the only other holder) exits
    nul.reset();
    auto end_all = [&] {
        if (in_job) {
            TerminateJobObject(job.h, 1);
        } else {
            TerminateProcess(process.h, 1);
        }
    };

    Reader reader{rd.h, {}};
    Handle reading{CreateThread(nullptr, 0, read_all, &reader, 0, nullptr)};
    if (reading.h == nullptr) {
        end_all();
        WaitForSingleObject(process.h, INFINITE);
        return fail(last_error_text());
    }
    std::stop_callback on_stop(limits.stop, [&] { SetEvent(stop_event.h); });

    HANDLE waits[2] = {process.h, stop_event.h};
    const DWORD timeout =
        limits.limit.count() > 0 ? static_cast<DWORD>(limits.limit.count()) : INFINITE;
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeout);
    std::optional<std::string> ended;
    if (woke == WAIT_TIMEOUT) {
        ended = run_timed_out_text(limits.limit);
    } else if (woke == WAIT_OBJECT_0 + 1) {
        ended = kRunStoppedText;
    }
    // Also after a normal exit: whatever it left running must not keep the pipe open.
    end_all();
    WaitForSingleObject(process.h, INFINITE);
    if (WaitForSingleObject(reading.h, 5000) == WAIT_TIMEOUT) {
        CancelSynchronousIo(reading.h); // a holder outside the job: stop waiting for it
        WaitForSingleObject(reading.h, INFINITE);
    }
    if (ended) {
        return fail(*ended);
    }
    ProcessResult result;
    result.output = std::move(reader.output);
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

} // namespace sms::os
