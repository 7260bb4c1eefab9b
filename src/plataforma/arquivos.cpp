#include "plataforma/arquivos.hpp"
#include "plataforma/sistema.hpp"

#include <system_error>

namespace sms::os {

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

Result<> create_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        // Platform errors get the OS's own text; libstdc++'s generic ones keep theirs.
        if (ec.category() == std::system_category()) {
            return fail(os_error(static_cast<unsigned long>(ec.value())));
        }
        return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    return {};
}

Result<> write_replacing(const std::filesystem::path& tmp, const std::filesystem::path& final_path,
                         std::string_view bytes, bool duravel) {
    if (auto w = write_file(tmp, bytes, duravel); !w) {
        return w;
    }
    return replace_file(tmp, final_path, duravel);
}

} // namespace sms::os
