#pragma once
// The queue of received SMS waiting for the panel: one compact JSON file per SMS in the queue
// folder, named "{yyyymmddHHMMSSmmm}_{id}.json" and made visible only by the final rename.

#include "config/notificacao.hpp"
#include "parse/respostas.hpp"
#include "plataforma/erro.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sms::config {

// Field order is the key order of the file.
struct SmsPendente {
    std::string id;       // 32 lowercase hex digits (UUID v4 form, derived from the message)
    std::string chipeira; // chipeira key; absent in a file reads as ""
    std::uint32_t slot = 0;
    std::string porta; // COM7
    std::optional<std::string> imsi;
    std::optional<std::string> numero;
    std::optional<std::string> de;
    std::optional<std::string> data; // module's time stamp, as received
    std::string texto;
    std::optional<std::string> codigo;
    std::string recebidoEm; // 2026-03-01T14:05:09.120Z

    bool operator==(const SmsPendente&) const = default;
};

// Compact JSON, the eleven keys in order, absent values as null.
std::string sms_to_json(const SmsPendente& sms);
// Strict reading: required keys "id", "slot", "porta", "texto", "recebidoEm"; wrong types,
// repeated keys and trailing text refused; unknown keys ignored.
Result<SmsPendente> sms_from_json(std::string_view text);

// Where the SMS came from (the modem task's port and its status record's copy).
struct OrigemSms {
    std::string chipeira;
    std::uint32_t slot = 0;
    std::string porta;
    std::optional<std::string> imsi;
    std::optional<std::string> numero;

    bool operator==(const OrigemSms&) const = default;
};

// The record of one read message: code looked up in the text; id and time given.
SmsPendente build_sms(const parse::MensagemLida& msg, const OrigemSms& origem, std::string id,
                      std::string recebidoEm);
// The same with a fresh id and the current UTC time.
SmsPendente build_sms(const parse::MensagemLida& msg, const OrigemSms& origem);

// A fresh random identifier. A failing OS random source ends the process with
// "could not retrieve random bytes for uuid: {}".
std::string new_sms_id();

// Writes "{stamp}_{id}.json.tmp", renames it to "{stamp}_{id}.json" in dir, then notifies;
// returns once the file and its folder entry are on the disk. Threads that queue at once are
// written together, one folder sync per group (fila_grupo.hpp). An id already in the folder is
// not written again. Errors are the OS's, in the words of falha_so.hpp when it has them (disk
// full, rights). The
// folder is not created here. antes_de_publicar runs once the record is safely written and
// before the uploader can see it (also for an id already there), so what it logs comes
// before any log line of the upload.
Result<> enqueue_sms(const std::filesystem::path& dir, const SmsPendente& sms, Notificacao& wake,
                     const std::function<void()>& antes_de_publicar = {});
// Into queue_dir().
Result<> enqueue_sms(const SmsPendente& sms, Notificacao& wake);

struct EntradaFila {
    std::filesystem::path path;
    SmsPendente sms;
};

// Every readable "*.json" entry, sorted by file name byte by byte; of several files with one id
// only the first. Unreadable, invalid and foreign files are skipped and left on disk. An
// unreadable folder gives an empty list. One listing of the folder; only files not seen before
// are read (the queue keeps the records it wrote or read).
std::vector<EntradaFila> list_queue(const std::filesystem::path& dir);
std::vector<EntradaFila> list_queue(); // queue_dir()

// Deletes the file and any other copy of the same id beside it that the queue knows of (it
// knows what it wrote and what list_queue saw); failures are ignored (the entry is listed
// again next time). No listing of the folder.
void remove_from_queue(const std::filesystem::path& path);

} // namespace sms::config
