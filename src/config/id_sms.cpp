#include "config/id_sms.hpp"

#include "parse/uuid.hpp"
#include "plataforma/hash.hpp"
#include "plataforma/sistema.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sms::config {

namespace {

class Entrada {
public:
    Entrada(std::string_view kind, const OrigemSms& origem) {
        field(kind);
        field(origem.chipeira);
        if (origem.imsi) {
            field("imsi:" + *origem.imsi);
        } else {
            field("porta:" + origem.porta);
        }
    }

    void field(std::span<const std::uint8_t> bytes) {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes_.push_back(static_cast<std::byte>((n >> shift) & 0xFF));
        }
        for (std::uint8_t b : bytes) {
            bytes_.push_back(static_cast<std::byte>(b));
        }
    }
    void field(std::string_view text) {
        field(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    void field(const char* text) { field(std::string_view(text)); }
    void field(const std::string& text) { field(std::string_view(text)); }

    std::string id() const {
        auto digest = os::sha256(bytes_);
        if (!digest) {
            // Like the random source: a missing SHA-256 is a broken OS, not a queue error.
            os::write_stderr("could not compute sha-256 for sms id: " + digest.error().message +
                             "\n");
            std::abort();
        }
        std::array<std::byte, 16> first{};
        std::memcpy(first.data(), digest->data(), first.size());
        return parse::format_uuid_v4(first);
    }

private:
    std::vector<std::byte> bytes_;
};

} // namespace

std::string sms_id_tpdu(const OrigemSms& origem, std::span<const std::uint8_t> tpdu) {
    Entrada e("tpdu", origem);
    e.field(tpdu);
    return e.id();
}

std::string sms_id_longo(const OrigemSms& origem, std::string_view de,
                         const parse::ParteConcatenada& parte, std::string_view data_primeira) {
    Entrada e("longo", origem);
    e.field(de);
    const std::array<std::uint8_t, 2> ref{static_cast<std::uint8_t>(parte.referencia >> 8),
                                          static_cast<std::uint8_t>(parte.referencia & 0xFF)};
    e.field(ref);
    const std::array<std::uint8_t, 1> tamanho{
        static_cast<std::uint8_t>(parte.referencia16 ? 16 : 8)};
    e.field(tamanho);
    const std::array<std::uint8_t, 1> total{parte.total};
    e.field(total);
    e.field(data_primeira);
    return e.id();
}

std::string sms_id_bruto(const OrigemSms& origem, std::string_view pdu_hex) {
    std::string upper(pdu_hex);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    Entrada e("bruto", origem);
    e.field(upper);
    return e.id();
}

} // namespace sms::config
