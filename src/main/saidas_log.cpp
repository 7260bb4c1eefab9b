#include "main/saidas_log.hpp"

#include "main/formato_log.hpp"

#include <date/date.h>

#include <cerrno>
#include <cstring>

namespace sms::registro {

std::string daily_file_name(std::chrono::system_clock::time_point t) {
    return "agent.log." + date::format("%F", std::chrono::floor<std::chrono::days>(t));
}

SaidaArquivoDiario::SaidaArquivoDiario(Opcoes opcoes) : opcoes_(std::move(opcoes)) {}

SaidaArquivoDiario::~SaidaArquivoDiario() {
    close();
}

void SaidaArquivoDiario::start() {
    writer_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void SaidaArquivoDiario::close() {
    if (writer_.joinable()) {
        writer_.request_stop();
        cv_.notify_all();
        writer_.join();
    }
    if (file_.is_open()) {
        file_.flush();
        file_.close();
    }
}

std::size_t SaidaArquivoDiario::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void SaidaArquivoDiario::log(const spdlog::details::log_msg& msg) {
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!opcoes_.filtro.permite(target, msg.level)) {
        return;
    }
    std::string line = format_line(msg, false);
    {
        std::lock_guard lock(mutex_);
        if (fila_.size() >= opcoes_.capacidade) {
            ++dropped_;
            return;
        }
        fila_.push_back(std::move(line));
    }
    cv_.notify_one();
}

void SaidaArquivoDiario::flush() {
    // Waits (bounded) until the writer has taken and written everything queued so far.
    std::unique_lock lock(mutex_);
    if (!writer_.joinable()) {
        return;
    }
    drained_.wait_for(lock, std::chrono::seconds(5), [&] { return fila_.empty() && !busy_; });
}

void SaidaArquivoDiario::run(std::stop_token stop) {
    for (;;) {
        std::deque<std::string> batch;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, stop, [&] { return !fila_.empty(); });
            if (fila_.empty()) {
                return; // stop requested and nothing left
            }
            batch.swap(fila_);
            busy_ = true;
        }
        for (const auto& line : batch) {
            write_line(line);
        }
        if (file_.is_open()) {
            file_.flush();
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        drained_.notify_all();
    }
}

void SaidaArquivoDiario::write_line(const std::string& line) {
    std::string name = daily_file_name(opcoes_.relogio());
    if (name != file_name_ || !file_.is_open()) {
        if (file_.is_open()) {
            file_.close();
        }
        file_name_.clear();
        file_.clear();
        errno = 0;
        file_.open(opcoes_.pasta / name, std::ios::binary | std::ios::app);
        if (!file_.is_open()) {
            if (opcoes_.erro_padrao) {
                std::string why = errno != 0 ? std::strerror(errno) : "open failed";
                opcoes_.erro_padrao("Couldn't create writer for logs: " + why + "\n");
            }
            return; // the line is lost; the next one tries again
        }
        file_name_ = name;
    }
    file_.write(line.data(), static_cast<std::streamsize>(line.size()));
}

SaidaTerminal::SaidaTerminal(FiltroLog filtro, bool cores, Escritor escritor)
    : filtro_(std::move(filtro)), cores_(cores), escritor_(std::move(escritor)) {}

void SaidaTerminal::log(const spdlog::details::log_msg& msg) {
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!filtro_.permite(target, msg.level)) {
        return;
    }
    escritor_(format_line(msg, cores_));
}

} // namespace sms::registro
