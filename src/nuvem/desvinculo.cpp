#include "nuvem/desvinculo.hpp"

#include "nuvem/firestore.hpp"
#include "parse/json_estrito.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace sms::nuvem {

namespace {

bool success(int status) {
    return status >= 200 && status <= 299;
}

} // namespace

CloudResult<> delete_remote_chipeira(CloudConnection& conn) {
    auto token = get_id_token(conn);
    if (!token) {
        return std::unexpected(token.error());
    }
    const config::Credencial cred = conn.credential();
    auto authorized = [&](HttpRequest r) {
        r.headers.emplace_back("Authorization", "Bearer " + *token);
        return r;
    };

    std::vector<std::string> previous;
    while (true) {
        auto listed = conn.client().send(authorized(sms_list_request(cred)));
        if (!listed) {
            return std::unexpected(CloudError::other(listed.error().message));
        }
        if (listed->status == 403 || listed->status == 404) {
            return {};
        }
        if (!success(listed->status)) {
            return std::unexpected(CloudError::other(
                fmt::format("Firestore HTTP {} ao listar SMS", status_text(listed->status))));
        }
        auto json = parse::parse_json_strict(listed->body);
        if (!json) {
            return std::unexpected(CloudError::other(
                "resposta inválida do Firestore ao listar SMS: " + json.error().message));
        }
        const auto names = listed_document_names(*json);
        if (names.empty()) {
            break;
        }
        // A commit that succeeded but removed nothing would have us list and commit forever.
        if (names == previous) {
            return std::unexpected(CloudError::other("Firestore não apagou os SMS listados"));
        }
        auto deleted = conn.client().send(authorized(sms_delete_request(cred, names)));
        if (!deleted) {
            return std::unexpected(CloudError::other(deleted.error().message));
        }
        if (!success(deleted->status)) {
            return std::unexpected(CloudError::other(
                fmt::format("Firestore HTTP {} ao apagar SMS", status_text(deleted->status))));
        }
        previous = names;
    }

    auto gone = conn.client().send(authorized(chipeira_delete_request(cred)));
    if (!gone) {
        return std::unexpected(CloudError::other(gone.error().message));
    }
    if (success(gone->status) || gone->status == 403 || gone->status == 404) {
        return {};
    }
    return std::unexpected(CloudError::other(
        fmt::format("Firestore HTTP {} ao apagar a chipeira", status_text(gone->status))));
}

} // namespace sms::nuvem
