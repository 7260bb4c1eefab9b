#include "assistente/trabalhos.hpp"

#include "plataforma/registro.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace sms::assistente {

std::shared_ptr<JobSlot> start_job(std::function<JobOutcome()> work,
                                   std::shared_ptr<Repaint> repaint) {
    auto slot = std::make_shared<JobSlot>();
    try {
        std::thread([slot, work = std::move(work), repaint = std::move(repaint)] {
            JobOutcome outcome;
            try {
                outcome = work();
            } catch (const std::exception& e) {
                outcome = JobOutcome::failure(e.what());
            } catch (...) {
                outcome = JobOutcome::failure("erro inesperado");
            }
            slot->finish(std::move(outcome));
            if (repaint) {
                repaint->request();
            }
        }).detach();
    } catch (const std::system_error& e) {
        log::core().critical("não foi possível iniciar uma tarefa da janela: {}", e.what());
        std::terminate();
    }
    return slot;
}

std::string failure_text(const Error& e) {
    std::string s = e.message;
    for (const auto& c : e.causes) {
        s += ": ";
        s += c;
    }
    return s;
}

} // namespace sms::assistente
