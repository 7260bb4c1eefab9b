// PDU decoder throughput: 1,000 SMS-DELIVER PDUs of 170 octets (a 13-digit service-centre
// address and sender and 140 octets of user data), a third each 7-bit (some with extension
// characters or a concatenation header), UCS2 (Portuguese, Cyrillic, emoji) and 8-bit; and
// 1,000 7-bit PDUs that name a national language locking and single shift table each.

#include "parse/pdu.hpp"
#include "support/pdu_montagem.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

using sms::test::hex_of;
using sms::test::pack7;

std::vector<std::string> make_pdus(std::size_t count) {
    std::mt19937 rng(20240501); // fixed seed: the same PDUs on every run
    const std::vector<std::uint8_t> head = {
        0x08, 0x91, 0x55, 0x11, 0x99, 0x00, 0x00, 0x10, 0xF0, 0x00,
        0x0D, 0x91, 0x55, 0x11, 0x89, 0x67, 0x45, 0x23, 0xF1, 0x00}; // SCA, first octet, OA, PID
    const std::vector<std::uint8_t> scts = {0x42, 0x50, 0x10, 0x21, 0x43, 0x65, 0x29};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> pdu = head;
        std::vector<std::uint8_t> ud;
        std::uint8_t dcs = 0;
        std::uint8_t udl = 0;
        const bool concat = i % 5 == 0;
        if (concat) {
            pdu[9] = 0x44; // UDHI
            ud = {0x05, 0x00,
                  0x03, static_cast<std::uint8_t>(i),
                  3,    static_cast<std::uint8_t>(1 + i % 3)};
        }
        switch (i % 3) {
        case 0: { // 7-bit: 160 septets, or 153 after a 6-octet header (1 fill bit)
            std::vector<std::uint8_t> septets;
            const std::size_t n = concat ? 153 : 160;
            while (septets.size() < n) {
                if (rng() % 20 == 0 && septets.size() + 2 <= n) {
                    septets.push_back(0x1B);
                    septets.push_back(0x65); // €
                } else {
                    septets.push_back(static_cast<std::uint8_t>(0x20 + rng() % 0x5F));
                }
            }
            const auto packed = pack7(septets, concat ? 1 : 0);
            ud.insert(ud.end(), packed.begin(), packed.end());
            udl = static_cast<std::uint8_t>(concat ? 7 + n : n);
            break;
        }
        case 1: { // UCS2: 140 octets
            dcs = 0x08;
            while (ud.size() + 2 <= 140) {
                const unsigned r = rng() % 10;
                if (r == 0 && ud.size() + 4 <= 140) {
                    ud.insert(ud.end(),
                              {0xD8, 0x3D, 0xDE, static_cast<std::uint8_t>(rng() % 0x50)});
                } else {
                    const char16_t c = r < 5 ? static_cast<char16_t>(0x20 + rng() % 0xE0)
                                             : static_cast<char16_t>(0x0410 + rng() % 0x40);
                    ud.push_back(static_cast<std::uint8_t>(c >> 8));
                    ud.push_back(static_cast<std::uint8_t>(c & 0xFF));
                }
            }
            udl = static_cast<std::uint8_t>(ud.size());
            break;
        }
        default: // 8-bit: 140 octets
            dcs = 0x04;
            while (ud.size() < 140) {
                ud.push_back(static_cast<std::uint8_t>(rng()));
            }
            udl = 140;
        }
        pdu.push_back(dcs);
        pdu.insert(pdu.end(), scts.begin(), scts.end());
        pdu.push_back(udl);
        pdu.insert(pdu.end(), ud.begin(), ud.end());
        out.push_back(hex_of(pdu));
    }
    return out;
}

void BM_DecodePdu(benchmark::State& state) {
    const auto pdus = make_pdus(1000);
    std::size_t octets = 0;
    for (const auto& p : pdus) {
        octets += p.size() / 2;
    }
    std::size_t sms = 0;
    for (auto _ : state) {
        for (const auto& p : pdus) {
            auto r = sms::parse::decode_pdu(p);
            sms += r && std::holds_alternative<sms::parse::SmsRecebido>(*r);
            benchmark::DoNotOptimize(r);
        }
    }
    if (sms != state.iterations() * pdus.size()) {
        state.SkipWithError("a PDU of the set did not decode");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pdus.size()));
    state.counters["octets_por_pdu"] =
        static_cast<double>(octets) / static_cast<double>(pdus.size());
}
BENCHMARK(BM_DecodePdu)->Unit(benchmark::kMillisecond);

// 7-bit, 152 septets after a header with both national language elements (7 octets, no fill
// bits), the languages in turn; one septet in ten an escape, to any code.
std::vector<std::string> make_national_pdus(std::size_t count) {
    std::mt19937 rng(20240502);
    const std::vector<std::uint8_t> head = {0x08, 0x91, 0x55, 0x11, 0x99, 0x00, 0x00, 0x10,
                                            0xF0, 0x44, 0x0D, 0x91, 0x55, 0x11, 0x89, 0x67,
                                            0x45, 0x23, 0xF1, 0x00, 0x00}; // ..., PID, DCS
    const std::vector<std::uint8_t> scts = {0x42, 0x50, 0x10, 0x21, 0x43, 0x65, 0x29};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        const auto idioma = static_cast<std::uint8_t>(1 + i % 13);
        std::vector<std::uint8_t> pdu = head;
        pdu.insert(pdu.end(), scts.begin(), scts.end());
        pdu.push_back(8 + 152);
        pdu.insert(pdu.end(), {0x06, 0x24, 0x01, idioma, 0x25, 0x01, idioma});
        std::vector<std::uint8_t> septets;
        while (septets.size() < 152) {
            const auto v = static_cast<std::uint8_t>(rng() % 0x80);
            if (v == 0x1B || (rng() % 10 == 0 && septets.size() + 2 <= 152)) {
                septets.push_back(0x1B);
                septets.push_back(static_cast<std::uint8_t>(rng() % 0x7F));
            } else {
                septets.push_back(v);
            }
        }
        septets.resize(152);
        const auto packed = pack7(septets, 0);
        pdu.insert(pdu.end(), packed.begin(), packed.end());
        out.push_back(hex_of(pdu));
    }
    return out;
}

void BM_DecodePduNational(benchmark::State& state) {
    const auto pdus = make_national_pdus(1000);
    std::size_t sms = 0;
    for (auto _ : state) {
        for (const auto& p : pdus) {
            auto r = sms::parse::decode_pdu(p);
            sms += r && std::holds_alternative<sms::parse::SmsRecebido>(*r);
            benchmark::DoNotOptimize(r);
        }
    }
    if (sms != state.iterations() * pdus.size()) {
        state.SkipWithError("a PDU of the set did not decode");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pdus.size()));
}
BENCHMARK(BM_DecodePduNational)->Unit(benchmark::kMillisecond);

void BM_JoinParts(benchmark::State& state) {
    // A 3-part UCS2 message, read out of order.
    std::vector<sms::parse::ParteLida> partes;
    for (std::uint8_t seq : {3, 1, 2}) {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 67; ++i) {
            bytes.push_back(0x04);
            bytes.push_back(static_cast<std::uint8_t>(0x10 + (i + seq) % 0x40));
        }
        partes.push_back({seq, sms::parse::Alfabeto::Ucs2, "", bytes});
    }
    for (auto _ : state) {
        auto t = sms::parse::join_parts(3, partes);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_JoinParts);

} // namespace

BENCHMARK_MAIN();
