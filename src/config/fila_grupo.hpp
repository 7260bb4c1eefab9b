#pragma once
// Group commit of the queue folder. Each port thread writes and syncs its own SMS file (the syncs
// side by side with the others': the file system joins syncs that run together into one journal
// commit), gives it its name, and then waits for one sync of the folder that covers its rename:
// the first thread to need one syncs for everyone whose rename came before, and the next group
// forms meanwhile. Only then is the caller released, who may delete its SMS from the SIM. One SMS
// alone costs what a plain durable write does.

#include "config/fila.hpp"
#include "config/fila_indice.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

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
    // antes_de_publicar (may be empty) runs once the file is on the disk and before its rename
    // shows it to the uploader; for an id already queued, at once.
    Result<> write(const SmsPendente& sms, const std::string& name,
                   const std::function<void()>& antes_de_publicar);

private:
    // One sync of the folder, for every rename made before it began.
    struct Rodada {
        bool feita = false;
        Result<> result;
    };
    Result<> sync_folder();
    // Waits while the same id is on its way in another thread; true when it is queued already.
    bool claim(const std::string& id);
    void release(const std::string& id);

    const std::filesystem::path dir_;
    const std::shared_ptr<IndiceFila> indice_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::mutex nomes_;               // creating files in the folder
    std::set<std::string> em_curso_; // ids being written
    std::shared_ptr<Rodada> aberta_; // the sync the next rename joins
    bool sincronizando_ = false;
};

} // namespace sms::config
