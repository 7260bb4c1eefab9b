#include "plataforma/pasta_programa_win32.hpp"
#include "plataforma/pasta_programa.hpp"
#include "plataforma/sistema.hpp"

#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <string>

namespace sms::os {

namespace {

class DialogoReal final : public DialogoArquivo {
public:
    DialogoReal()
        : com_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~DialogoReal() override {
        if (dialog_ != nullptr) {
            dialog_->Release();
        }
        if (SUCCEEDED(com_)) {
            CoUninitialize();
        }
    }
    DialogoReal(const DialogoReal&) = delete;
    DialogoReal& operator=(const DialogoReal&) = delete;

    long create() override {
        if (FAILED(com_)) {
            return com_;
        }
        return CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog_));
    }
    long add_options(unsigned long options) override {
        FILEOPENDIALOGOPTIONS old = 0;
        HRESULT hr = dialog_->GetOptions(&old);
        return FAILED(hr) ? hr : dialog_->SetOptions(old | options);
    }
    long set_title(std::wstring_view title) override {
        return dialog_->SetTitle(std::wstring(title).c_str());
    }
    long set_ok_label(std::wstring_view label) override {
        return dialog_->SetOkButtonLabel(std::wstring(label).c_str());
    }
    long set_folder(const std::filesystem::path& folder) override {
        IShellItem* item = nullptr;
        HRESULT hr = SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                                 reinterpret_cast<void**>(&item));
        if (FAILED(hr)) {
            return hr;
        }
        hr = dialog_->SetFolder(item);
        item->Release();
        return hr;
    }
    long set_file_name(std::wstring_view name) override {
        return dialog_->SetFileName(std::wstring(name).c_str());
    }
    long show() override { return dialog_->Show(nullptr); }

private:
    HRESULT com_;
    IFileOpenDialog* dialog_ = nullptr;
};

Result<> hresult_error(long hr) {
    return fail(error_text(static_cast<unsigned long>(hr)));
}

} // namespace

std::unique_ptr<DialogoArquivo> real_file_dialog() {
    return std::make_unique<DialogoReal>();
}

Result<> show_program_folder_with(const std::filesystem::path& file, DialogoArquivo& dialog) {
    if (long hr = dialog.create(); FAILED(hr)) {
        return hresult_error(hr);
    }
    // Only browsing: nothing is opened, saved or remembered, our working folder stays.
    const unsigned long options = FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST |
                                  FOS_NOCHANGEDIR | FOS_DONTADDTORECENT;
    long hr = dialog.add_options(options);
    if (SUCCEEDED(hr)) {
        hr = dialog.set_title(kProgramFolderTitle);
    }
    if (SUCCEEDED(hr)) {
        hr = dialog.set_ok_label(kProgramFolderClose);
    }
    if (SUCCEEDED(hr)) {
        hr = dialog.set_folder(file.parent_path());
    }
    if (SUCCEEDED(hr)) {
        // The name in its box is as close to "selected" as this dialog offers.
        hr = dialog.set_file_name(file.filename().wstring());
    }
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    const long shown = dialog.show();
    if (SUCCEEDED(shown) || shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        return {};
    }
    return hresult_error(shown);
}

Result<> show_program_folder(const std::filesystem::path& file) {
    auto dialog = real_file_dialog();
    return show_program_folder_with(file, *dialog);
}

} // namespace sms::os
