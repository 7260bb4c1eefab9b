#include "config/fila_grupo.hpp"

#include "plataforma/arquivos.hpp"

#include <map>
#include <set>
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

Result<> GrupoFila::write(const SmsPendente& sms, const std::string& name,
                          const std::function<void()>& antes_de_publicar) {
    Pedido mine{sms, name, antes_de_publicar, {}};
    std::unique_lock lock(mutex_);
    pending_.push_back(&mine);
    for (;;) {
        if (mine.done) {
            return mine.result;
        }
        if (!writing_) {
            // Nobody is writing: this thread writes everything that waits, its own SMS included.
            writing_ = true;
            auto group = std::exchange(pending_, {});
            lock.unlock();
            commit(group);
            lock.lock();
            for (auto* p : group) {
                p->done = true;
            }
            writing_ = false;
            cv_.notify_all(); // the released, and the next writer
            continue;
        }
        // The writer of the group under way always finishes it and wakes everyone.
        cv_.wait(lock);
    }
}

namespace {
void run(const std::function<void()>& f) {
    if (f) {
        f();
    }
}
} // namespace

void GrupoFila::commit(const std::vector<Pedido*>& group) {
    // The same message read again (its delete failed, or a crash came before it) has the same
    // id: it is queued once. Twice in one group, the second shares the first's outcome.
    std::vector<Pedido*> todo;
    std::map<std::string_view, Pedido*> first_of;
    std::vector<std::pair<Pedido*, Pedido*>> copies;
    for (auto* p : group) {
        auto [it, fresh] = first_of.try_emplace(p->sms.id, p);
        if (!fresh) {
            copies.emplace_back(p, it->second);
        } else if (indice_->holds(p->sms.id)) {
            it->second = nullptr;
            run(p->antes_de_publicar);
        } else {
            todo.push_back(p);
        }
    }
    // Each file whole and on the disk under its temporary name...
    std::vector<Pedido*> written;
    for (auto* p : todo) {
        const auto tmp = dir_ / os::path_from_utf8(p->name + ".tmp");
        p->result = os::write_file(tmp, sms_to_json(p->sms), /*duravel=*/true);
        if (p->result) {
            written.push_back(p);
        }
    }
    for (auto [copy, first] : copies) {
        if (first == nullptr || first->result) {
            run(copy->antes_de_publicar);
        }
    }
    // ...then visible under its name...
    std::vector<Pedido*> renamed;
    for (auto* p : written) {
        run(p->antes_de_publicar);
        p->result = os::replace_file_grouped(dir_ / os::path_from_utf8(p->name + ".tmp"),
                                             dir_ / os::path_from_utf8(p->name));
        if (p->result) {
            renamed.push_back(p);
        }
    }
    // ...and the folder's new entries on the disk, once for the whole group.
    if (!renamed.empty()) {
        if (auto synced = os::sync_dir(dir_); !synced) {
            // Not known to be durable: the SMS stay on their SIMs and are written again later.
            for (auto* p : renamed) {
                std::error_code ec;
                std::filesystem::remove(dir_ / os::path_from_utf8(p->name), ec);
                p->result = synced;
            }
        } else {
            for (auto* p : renamed) {
                indice_->added(p->name, p->sms);
            }
        }
    }
    for (auto [copy, first] : copies) {
        if (first != nullptr) {
            copy->result = first->result;
        }
    }
}

} // namespace sms::config
