/* A planted program or DLL for the Windows tests: whoever starts or loads it leaves
   "<its own path>.ran" beside it. The program, given "--preso", never ends; given
   "--preso-com-filho", it first starts a copy of itself ("--preso") that inherits its standard
   handles, as a hung helper with a child of its own would. */
#include <windows.h>

static void leave_mark(HMODULE self) {
    wchar_t path[MAX_PATH + 8];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return;
    }
    lstrcatW(path, L".ran");
    HANDLE f =
        CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f != INVALID_HANDLE_VALUE) {
        CloseHandle(f);
    }
}

#ifdef PROGRAMA_FALSO_DLL
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        leave_mark(self);
    }
    return TRUE;
}
#else
int main(void) {
    const wchar_t* line = GetCommandLineW();
    if (wcsstr(line, L"--preso-com-filho") != NULL) {
        wchar_t self[MAX_PATH];
        wchar_t child[MAX_PATH + 16];
        GetModuleFileNameW(NULL, self, MAX_PATH);
        lstrcpyW(child, L"\"");
        lstrcatW(child, self);
        lstrcatW(child, L"\" --preso");
        STARTUPINFOW si = {sizeof si};
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi;
        if (CreateProcessW(self, child, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        Sleep(INFINITE);
    }
    if (wcsstr(line, L"--preso") != NULL) {
        Sleep(INFINITE);
    }
    leave_mark(NULL);
    return 0;
}
#endif
