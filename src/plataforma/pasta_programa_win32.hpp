#pragma once
// The program folder's dialog with its COM calls behind an interface, so tests can check the
// exact calls (only included by *_win32.cpp files and Windows tests).

#include "plataforma/erro.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace sms::os {

inline constexpr std::wstring_view kProgramFolderTitle = L"Pasta do SMS Olvan";
inline constexpr std::wstring_view kProgramFolderClose = L"Fechar";

// Each call gives its HRESULT.
class DialogoArquivo {
public:
    virtual ~DialogoArquivo() = default;
    virtual long create() = 0;                           // CoCreateInstance(CLSID_FileOpenDialog)
    virtual long add_options(unsigned long options) = 0; // GetOptions, SetOptions(old | these)
    virtual long set_title(std::wstring_view title) = 0;
    virtual long set_ok_label(std::wstring_view label) = 0;
    // SHCreateItemFromParsingName, then SetFolder with the item.
    virtual long set_folder(const std::filesystem::path& folder) = 0;
    virtual long set_file_name(std::wstring_view name) = 0;
    virtual long show() = 0; // Show(no owner): modal, returns when closed
};

Result<> show_program_folder_with(const std::filesystem::path& file, DialogoArquivo& dialog);

// The real dialog; COM is initialised (apartment-threaded) on the calling thread for its life.
std::unique_ptr<DialogoArquivo> real_file_dialog();

} // namespace sms::os
