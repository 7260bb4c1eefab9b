#include "config/fila_grupo.hpp"

#include "plataforma/arquivos.hpp"

#include <map>
#include <system_error>

namespace sms::config {

std::shared_ptr<GrupoFila> GrupoFila::of(const std::filesystem::path& dir) {
    static std::mutex mutex;
    static std::map<IndiceFila*, std::shared_ptr<GrupoFila>> all;
    auto indice = IndiceFila::of(dir);
    std::lock_guard lock(mutex);
    auto& slot = all[indice.get()];
    if (!slot) {
        slot = std::make_shared<GrupoFila>(indice->dir(), indice);
    }
    return slot;
}

bool GrupoFila::claim(const std::string& id) {
    std::unique_lock lock(mutex_);
    // The same message read again (its delete failed, or a crash came before it) has the same
    // id: it is queued once, and a second writer learns the first one's outcome.
    cv_.wait(lock, [&] { return !em_curso_.contains(id); });
    if (indice_->holds(id)) {
        return true;
    }
    em_curso_.insert(id);
    return false;
}

void GrupoFila::release(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        em_curso_.erase(id);
    }
    cv_.notify_all();
}

Result<> GrupoFila::sync_folder() {
    std::unique_lock lock(mutex_);
    if (!aberta_) {
        aberta_ = std::make_shared<Rodada>();
    }
    const auto minha = aberta_;
    while (!minha->feita) {
        if (sincronizando_ || aberta_ != minha) {
            // Another sync is on its way: this rename waits for the next one.
            cv_.wait(lock);
            continue;
        }
        sincronizando_ = true;
        aberta_.reset(); // renames from now on join the next sync
        lock.unlock();
        auto synced = os::sync_dir(dir_);
        lock.lock();
        minha->result = std::move(synced);
        minha->feita = true;
        sincronizando_ = false;
        cv_.notify_all(); // the released, and the next group's syncer
    }
    return minha->result;
}

Result<> GrupoFila::write(const SmsPendente& sms, const std::string& name,
                          const std::function<void()>& antes_de_publicar) {
    if (claim(sms.id)) {
        if (antes_de_publicar) {
            antes_de_publicar();
        }
        return {};
    }
    struct Liberar {
        GrupoFila& g;
        const std::string& id;
        ~Liberar() { g.release(id); }
    } liberar{*this, sms.id};

    // The file whole and on the disk under its temporary name. Files are created one thread at a
    // time (hundreds of threads creating in one folder at once spin on its lock in the kernel);
    // the syncs, the slow part, run side by side.
    const auto tmp = dir_ / os::path_from_utf8(name + ".tmp");
    std::unique_lock nomes(nomes_);
    auto criado = os::create_file(tmp, sms_to_json(sms));
    nomes.unlock();
    if (!criado) {
        return fail(std::move(criado.error()));
    }
    if (auto w = criado->close(/*duravel=*/true); !w) {
        return w;
    }
    if (antes_de_publicar) {
        antes_de_publicar();
    }
    // ...then visible under its name...
    const auto final_path = dir_ / os::path_from_utf8(name);
    auto renomeado = os::replace_file_grouped(tmp, final_path);
    if (!renomeado) {
        return renomeado;
    }
    // ...and the folder's new entry on the disk, one sync for every rename made meanwhile.
    if (auto synced = sync_folder(); !synced) {
        // Not known to be durable: the SMS stays on its SIM and is written again later.
        std::error_code ec;
        std::filesystem::remove(final_path, ec);
        return synced;
    }
    indice_->added(name, sms);
    return {};
}

} // namespace sms::config
