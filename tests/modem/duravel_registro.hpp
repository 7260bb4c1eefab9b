#pragma once
// Between the recorder and the per-OS hooks.
namespace sms::test::duravel {
// Once per process; the hooks then call note() for every watched call.
void install_hooks();
// Called by the POSIX hook before a folder's fsync.
void run_before_sync_dir();
} // namespace sms::test::duravel
