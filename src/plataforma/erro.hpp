#pragma once
// Failures as values: a Portuguese message plus the chain of underlying causes.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sms {

struct Error {
    std::string message;
    std::vector<std::string> causes; // outermost first
    // The OS's error code (errno / Win32) at the root of the failure, when the OS gave one;
    // kept through context() so the user's sentence can be chosen from it (falha_so.hpp).
    std::optional<unsigned long> codigo_so;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, std::vector<std::string> why)
        : message(std::move(msg)), causes(std::move(why)) {}

    // A new error that explains this one: this error's message becomes the first cause.
    [[nodiscard]] Error context(std::string outer) const {
        Error e(std::move(outer));
        e.codigo_so = codigo_so;
        e.causes.reserve(causes.size() + 1);
        e.causes.push_back(message);
        e.causes.insert(e.causes.end(), causes.begin(), causes.end());
        return e;
    }

    bool operator==(const Error&) const = default;
};

template <class T = void> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

} // namespace sms
