#pragma once
// Group commit of the queue folder: every port thread that queues an SMS waits here while one
// writer at a time (the first to arrive; the next in line when it is done) writes and syncs each
// file of the group, renames them, syncs the folder once and only then releases every caller,
// who may then delete its SMS from the SIM. One SMS alone is written at once by its own thread;
// SMS that arrive while a group is on its way to the disk form the next group.

#include "config/fila.hpp"
#include "config/fila_indice.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sms::config {

class GrupoFila {
public:
    explicit GrupoFila(std::filesystem::path dir, std::shared_ptr<IndiceFila> indice)
        : dir_(std::move(dir)), indice_(std::move(indice)) {}
    GrupoFila(const GrupoFila&) = delete;
    GrupoFila& operator=(const GrupoFila&) = delete;

    // The one writer of this folder in the process.
    static std::shared_ptr<GrupoFila> of(const std::filesystem::path& dir);

    // Returns once the file "name" holding the SMS and its folder entry are on the disk, or the
    // SMS is in the queue already (its id), or with the OS's error (nothing of it left queued).
    // antes_de_publicar (may be empty) runs, on the writer's thread, once the file is on the
    // disk and before its rename shows it to the uploader; for an id already queued, at once.
    Result<> write(const SmsPendente& sms, const std::string& name,
                   const std::function<void()>& antes_de_publicar);

private:
    struct Pedido {
        const SmsPendente& sms;
        const std::string& name;
        const std::function<void()>& antes_de_publicar;
        Result<> result;
        bool done = false;
    };
    void commit(const std::vector<Pedido*>& group);

    const std::filesystem::path dir_;
    const std::shared_ptr<IndiceFila> indice_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Pedido*> pending_;
    bool writing_ = false;
};

} // namespace sms::config
