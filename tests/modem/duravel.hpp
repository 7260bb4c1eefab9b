#pragma once
// Watches the file-system calls that make a write durable, as the OS sees them, so a test can
// prove their order against the AT+CMGD that removes the SMS from its SIM. POSIX: fsync(2) and
// rename(2) interposed in the test executable. Windows: FlushFileBuffers and MoveFileExW
// replaced in the executable's import table (a write-through move counts as the rename and
// the sync of its folder together, which is what MOVEFILE_WRITE_THROUGH promises).
//
// Events: "sync-file NAME", "sync-dir NAME", "rename FROM TO" (file and folder names only, so
// the same expectations hold on both systems), plus what the test notes itself.

#include <functional>
#include <string>
#include <vector>

namespace sms::test::duravel {

// Starts recording (clears what was recorded before).
void start();
void stop();
std::vector<std::string> events();
// POSIX: runs just before each fsync of a folder, on the thread that syncs (empty: none). A test
// holds a sync with it to see who waits for it.
void before_sync_dir(std::function<void()> f);
// An event of the test's own (e.g. "cmgd 3" when the command reaches the module).
void note(std::string event);

} // namespace sms::test::duravel
