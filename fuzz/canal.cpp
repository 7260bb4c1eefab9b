// The AT channel over a scripted byte stream: the input decides, read by read, what the
// module sends (bytes, silence, noise bursts, I/O errors) and which calls the modem task makes.
// Every reply keeps the channel's promises whatever the bytes were: no final result or
// unsolicited line inside it (the PDU line after a message header excepted, taken as it is),
// and after a time-out a marker before the next command.

#include "at/avisos.hpp"
#include "at/canal.hpp"
#include "fuzz/verifica.hpp"
#include "parse/respostas.hpp"
#include "parse/texto.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sms;
using namespace std::chrono_literals;

constexpr std::string_view kErroFalso = "falha simulada";

class RelogioFalso final : public at::Relogio {
public:
    Instante now() override { return t_; }
    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
        t_ += d;
        return !stop.stop_requested();
    }
    void advance(std::chrono::milliseconds d) { t_ += d; }

private:
    Instante t_{};
};

class FluxoFuzz final : public at::Fluxo {
public:
    FluxoFuzz(FuzzedDataProvider& in, RelogioFalso& clock) : in_(in), clock_(clock) {}

    Result<std::size_t> read(std::span<char> buf, bool wait) override {
        if (noise_left_ > 0) {
            --noise_left_;
            std::fill(buf.begin(), buf.end(), 'x');
            return buf.size();
        }
        const auto kind = in_.remaining_bytes() ? in_.ConsumeIntegral<std::uint8_t>() : 0;
        if (kind < 16) { // quiet port
            if (wait) {
                clock_.advance(100ms);
            }
            return 0;
        }
        if (kind == 16) {
            return fail(std::string(kErroFalso));
        }
        if (kind == 17) { // a burst without line feeds (wrong baud rate)
            noise_left_ = in_.ConsumeIntegral<std::uint8_t>();
            return read(buf, wait);
        }
        auto bytes =
            in_.ConsumeBytesAsString(in_.ConsumeIntegralInRange<std::size_t>(1, buf.size()));
        std::copy(bytes.begin(), bytes.end(), buf.begin());
        return bytes.size();
    }

    Result<> write(std::string_view bytes) override {
        written.emplace_back(bytes);
        if (in_.remaining_bytes() && in_.ConsumeIntegral<std::uint8_t>() == 0xEE) {
            return fail(std::string(kErroFalso));
        }
        return {};
    }

    std::vector<std::string> written;

private:
    FuzzedDataProvider& in_;
    RelogioFalso& clock_;
    unsigned noise_left_ = 0;
};

constexpr std::array kCommands = {
    "AT",
    "ATE0",
    "AT+CPIN?",
    "AT+CSQ",
    "AT+CREG?",
    "AT+COPS?",
    "AT+CIMI",
    "AT+CNUM",
    "AT+CMGF=0",
    "AT+CPMS=\"SM\",\"SM\",\"SM\"",
    "AT+CMGL=4",
    "AT+CMGR=3",
    "AT+CMGD=3",
    "AT+CMGF?",
};

// SMS_FUZZ_TRACE=1 prints what each call gave, to see what a seed or a crash does.
const bool kTrace = std::getenv("SMS_FUZZ_TRACE") != nullptr;

bool is_final_error(std::string_view line) {
    return line == "ERROR" || line == "COMMAND NOT SUPPORT" ||
           (line.size() > 9 && (line.starts_with("+CME ERROR") || line.starts_with("+CMS ERROR")));
}

bool is_message_header(std::string_view line) {
    return line.starts_with("+CMGR:") || line.starts_with("+CMGL:");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto clock = std::make_shared<RelogioFalso>();
    auto fluxo = std::make_unique<FluxoFuzz>(in, *clock);
    auto* stream = fluxo.get();
    at::OpcoesCanal opcoes;
    opcoes.relogio = clock;
    opcoes.rotulo = "Porta1 COM7";
    at::CanalAt canal(std::move(fluxo), opcoes);

    for (int op = 0; op < 64 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
        case 1: {
            const std::string command =
                kCommands[in.ConsumeIntegralInRange<std::size_t>(0, kCommands.size() - 1)];
            const auto limit = std::chrono::seconds(in.ConsumeIntegralInRange(1, 3));
            const bool out_of_step = canal.out_of_step();
            const std::size_t before = stream->written.size();
            auto reply = canal.send(command, limit);
            // Writes: the marker first when out of step (a time-out came before), then at most
            // the command itself, once.
            std::vector<std::string> writes(stream->written.begin() + before,
                                            stream->written.end());
            if (out_of_step && !writes.empty()) {
                SMS_FUZZ_CHECK(writes.front() == "AT\r");
                writes.erase(writes.begin());
            }
            SMS_FUZZ_CHECK(writes.size() <= 1);
            SMS_FUZZ_CHECK(writes.empty() || writes.front() == command + "\r");
            if (kTrace) {
                std::fprintf(stderr, "send %s: %s\n", command.c_str(),
                             reply ? (std::to_string(reply->size()) + " lines").c_str()
                                   : reply.error().texto().c_str());
            }
            if (reply) {
                SMS_FUZZ_CHECK(!canal.out_of_step());
                bool data_line = false; // the PDU after a message header: taken as it is
                for (const auto& l : *reply) {
                    SMS_FUZZ_CHECK(!l.empty());
                    SMS_FUZZ_CHECK(parse::is_valid_utf8(l));
                    SMS_FUZZ_CHECK(l.find_first_of("\r\n") == std::string::npos);
                    SMS_FUZZ_CHECK(parse::trim(l).size() == l.size());
                    SMS_FUZZ_CHECK(at::classify_unsolicited(l).tipo == at::TipoAviso::Nenhum);
                    if (!data_line) {
                        SMS_FUZZ_CHECK(l != "OK" && l != command && !is_final_error(l));
                    }
                    data_line = !data_line && is_message_header(l);
                }
            } else {
                const auto& e = reply.error();
                switch (e.tipo) {
                case at::TipoErroAt::Io:
                    SMS_FUZZ_CHECK(e.detalhe == kErroFalso);
                    break;
                case at::TipoErroAt::Timeout:
                    SMS_FUZZ_CHECK(e.detalhe == command);
                    SMS_FUZZ_CHECK(canal.out_of_step());
                    break;
                case at::TipoErroAt::Modem:
                    SMS_FUZZ_CHECK(e.detalhe.starts_with(command + ": "));
                    SMS_FUZZ_CHECK(is_final_error(e.detalhe.substr(command.size() + 2)));
                    break;
                }
            }
            break;
        }
        case 2:
            if (auto d = canal.drain(); !d) {
                SMS_FUZZ_CHECK(d.error().tipo == at::TipoErroAt::Io);
            }
            break;
        case 3: {
            auto n = canal.take_notifications();
            for (const auto& a : n) {
                SMS_FUZZ_CHECK(!a.memoria.empty());
            }
            const bool restart = canal.take_restart();
            SMS_FUZZ_CHECK(!canal.take_restart());
            if (kTrace) {
                std::fprintf(stderr, "notifications: %zu%s\n", n.size(),
                             restart ? ", restart" : "");
            }
            break;
        }
        }
        SMS_FUZZ_CHECK(canal.buffered() <=
                       at::CanalAt::kLimiteBuffer + os::PortaSerial::kMaxLeitura);
    }
    return 0;
}
