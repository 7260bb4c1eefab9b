// What the service scenarios under Wine need from inside Windows, beside the agent:
//
//   ajudante-wine segurar NOME PRONTO SOLTAR SAIDA
//       opens the service NOME (as a services console would), writes PRONTO, keeps the handle
//       until the file SOLTAR exists, then writes to SAIDA what the handle still sees:
//       "estado=N caminho=..." or "erro=N", and exits.
//   ajudante-wine servico-lento NOME SEGUNDOS MARCA
//       the service NOME (run by the service manager): on STOP it reports STOP_PENDING with a
//       rising check point for SEGUNDOS seconds, appending "parando" to MARCA, then appends
//       "parou" and reports STOPPED.
//   ajudante-wine clicar X Y [VEZES]
//       moves the pointer to the screen point X,Y and clicks the left button there (VEZES times,
//       default once, about a second apart).
//
// Exit status 0 on success, 1 on a failure (printed), 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

bool append(const wchar_t* path, const char* text) {
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(f, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    CloseHandle(f);
    return ok != FALSE;
}

std::string utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) {
        WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    }
    return out;
}

int segurar(const wchar_t* nome, const wchar_t* pronto, const wchar_t* soltar,
            const wchar_t* saida) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) {
        std::printf("OpenSCManagerW: %lu\n", GetLastError());
        return 1;
    }
    SC_HANDLE svc = OpenServiceW(scm, nome, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (!svc) {
        std::printf("OpenServiceW: %lu\n", GetLastError());
        CloseServiceHandle(scm);
        return 1;
    }
    append(pronto, "aberto\n");
    for (int i = 0; i < 3000 && GetFileAttributesW(soltar) == INVALID_FILE_ATTRIBUTES; ++i) {
        Sleep(100); // bounded: five minutes
    }
    std::string texto;
    SERVICE_STATUS_PROCESS st{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st),
                              sizeof st, &needed)) {
        texto = "erro=" + std::to_string(GetLastError()) + "\n";
    } else {
        texto = "estado=" + std::to_string(st.dwCurrentState);
        alignas(QUERY_SERVICE_CONFIGW) static BYTE buf[8192];
        auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf);
        if (QueryServiceConfigW(svc, cfg, sizeof buf, &needed)) {
            texto += " caminho=" + utf8(cfg->lpBinaryPathName);
        } else {
            texto += " erro=" + std::to_string(GetLastError());
        }
        texto += "\n";
    }
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return append(saida, texto.c_str()) ? 0 : 1;
}

// ---- the slow service ----

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
const wchar_t* g_nome = nullptr;
const wchar_t* g_marca = nullptr;
DWORD g_segundos = 0;

void report(DWORD state, DWORD check_point, DWORD hint) {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    s.dwCheckPoint = check_point;
    s.dwWaitHint = hint;
    SetServiceStatus(g_status, &s);
}

DWORD WINAPI handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP) {
        SetEvent(g_stop);
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI service_main(DWORD, LPWSTR*) {
    g_status = RegisterServiceCtrlHandlerExW(g_nome, handler, nullptr);
    if (!g_status) {
        return;
    }
    report(SERVICE_RUNNING, 0, 0);
    WaitForSingleObject(g_stop, INFINITE);
    for (DWORD i = 1; i <= g_segundos; ++i) {
        report(SERVICE_STOP_PENDING, i, 2000);
        append(g_marca, "parando\n");
        Sleep(1000);
    }
    append(g_marca, "parou\n");
    report(SERVICE_STOPPED, 0, 0);
}

int servico_lento(const wchar_t* nome, const wchar_t* segundos, const wchar_t* marca) {
    g_nome = nome;
    g_marca = marca;
    g_segundos = static_cast<DWORD>(std::wcstoul(segundos, nullptr, 10));
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring n = nome;
    SERVICE_TABLE_ENTRYW table[] = {{n.data(), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::printf("StartServiceCtrlDispatcherW: %lu\n", GetLastError());
        return 1;
    }
    return 0;
}

// ---- the click ----

int clique() {
    INPUT in[2]{};
    in[0].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].type = INPUT_MOUSE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    if (SendInput(1, &in[0], sizeof(INPUT)) != 1) {
        std::printf("SendInput: %lu\n", GetLastError());
        return 1;
    }
    Sleep(200);
    if (SendInput(1, &in[1], sizeof(INPUT)) != 1) {
        std::printf("SendInput: %lu\n", GetLastError());
        return 1;
    }
    Sleep(200);
    return 0;
}

int clicar(const wchar_t* x, const wchar_t* y, const wchar_t* vezes) {
    const int px = static_cast<int>(std::wcstol(x, nullptr, 10));
    const int py = static_cast<int>(std::wcstol(y, nullptr, 10));
    const long n = vezes ? std::wcstol(vezes, nullptr, 10) : 1;
    if (!SetCursorPos(px, py)) {
        std::printf("SetCursorPos: %lu\n", GetLastError());
        return 1;
    }
    for (long i = 0; i < n; ++i) {
        // The window's toolkit sees the pointer over the button for a few frames before the
        // press.
        Sleep(600);
        if (int r = clique(); r != 0) {
            return r;
        }
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring modo = argc > 1 ? argv[1] : L"";
    if (modo == L"segurar" && argc == 6) {
        return segurar(argv[2], argv[3], argv[4], argv[5]);
    }
    if (modo == L"servico-lento" && argc == 5) {
        return servico_lento(argv[2], argv[3], argv[4]);
    }
    if (modo == L"clicar" && (argc == 4 || argc == 5)) {
        return clicar(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
    std::printf("uso: ajudante-wine segurar|servico-lento|clicar ...\n");
    return 2;
}
