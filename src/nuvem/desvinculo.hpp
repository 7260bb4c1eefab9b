#pragma once
// Removing a chipeira from the panel: every document of its "sms" collection, then the
// chipeira document itself.

#include "nuvem/conexao.hpp"

namespace sms::nuvem {

// Lists at most 300 SMS names, deletes them in one commit, and lists again until the
// collection is empty; then deletes the chipeira document. 403/404 on a listing or on the
// final deletion is success (already gone). One ID token serves the whole run.
CloudResult<> delete_remote_chipeira(CloudConnection& conn);

} // namespace sms::nuvem
