#include "plataforma/arquivos.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/systemd.hpp"

#include <system_error>
#include <vector>

namespace sms::os {

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

Result<> write_file(const std::filesystem::path& p, std::string_view bytes, bool duravel) {
    auto f = create_file(p, bytes);
    if (!f) {
        return fail(std::move(f.error()));
    }
    return f->close(duravel);
}

Result<> create_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    // The folders this call makes, outermost first, for their owner below.
    std::vector<std::filesystem::path> made;
    for (auto p = dir;
         !p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
         p = p.parent_path()) {
        made.insert(made.begin(), p);
        if (p == p.parent_path()) {
            break;
        }
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        // Platform errors get the OS's own text; libstdc++'s generic ones keep theirs.
        if (ec.category() == std::system_category()) {
            return fail(os_error(static_cast<unsigned long>(ec.value())));
        }
        return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    for (const auto& p : made) {
        adopt_folder_owner(p);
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
