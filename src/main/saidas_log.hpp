#pragma once
// The two log outputs. The daily file is written by one writer thread fed through a bounded
// queue (full queue: new lines are dropped, callers never block); the terminal copy is
// written by the calling thread.

#include "main/filtro_log.hpp"

#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sms::registro {

using Relogio = std::function<std::chrono::system_clock::time_point()>;
using Escritor = std::function<void(std::string_view)>;

inline constexpr std::size_t kMaxLinhasNaFila = 128'000;

// "agent.log.YYYY-MM-DD" by the UTC date of the write.
std::string daily_file_name(std::chrono::system_clock::time_point t);

class SaidaArquivoDiario final : public spdlog::sinks::sink {
public:
    struct Opcoes {
        std::filesystem::path pasta;
        FiltroLog filtro = FiltroLog::padrao();
        Relogio relogio = [] { return std::chrono::system_clock::now(); };
        Escritor erro_padrao; // where "Couldn't create writer" goes
        std::size_t capacidade = kMaxLinhasNaFila;
    };

    explicit SaidaArquivoDiario(Opcoes opcoes);
    ~SaidaArquivoDiario() override;

    // Starts the writer thread; throws std::system_error when it cannot be created.
    void start();
    // Writes what is queued, then ends the writer thread. Idempotent.
    void close();
    std::size_t dropped() const;

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    void run(std::stop_token stop);
    void write_line(const std::string& line);

    Opcoes opcoes_;
    mutable std::mutex mutex_;
    std::condition_variable_any cv_;
    std::condition_variable drained_;
    std::deque<std::string> fila_;
    std::size_t dropped_ = 0;
    bool busy_ = false;
    std::jthread writer_;
    // Writer-thread state.
    std::ofstream file_;
    std::string file_name_;
};

class SaidaTerminal final : public spdlog::sinks::sink {
public:
    SaidaTerminal(FiltroLog filtro, bool cores, Escritor escritor);

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    FiltroLog filtro_;
    bool cores_;
    Escritor escritor_;
};

} // namespace sms::registro
