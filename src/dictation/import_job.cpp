// dictation/import_job.cpp: IMPORT_JOB behind its own lock, held for one read or swap.
#include "dictation/import_job.h"

#include "common/thread_annotations.h"

namespace quill::dictation {

namespace {

Mutex g_import_mutex;
CancelFlag g_import_flag QUILL_GUARDED_BY(g_import_mutex);

} // namespace

// Empties the slot whatever flag it holds; the guard's own copy is not compared.
ImportJobGuard::~ImportJobGuard() { clear_import_job(); }

Result<std::unique_ptr<ImportJobGuard>> begin_import()
{
    MutexLock lock(g_import_mutex);
    if (g_import_flag)
        return fail("Another imported transcription is already running");
    // The slot and the guard share one atomic, so a cancel reaches the running import. A new flag
    // for each import keeps an earlier cancellation from carrying over.
    g_import_flag = std::make_shared<std::atomic<bool>>(false);
    return std::make_unique<ImportJobGuard>(g_import_flag);
}

void clear_import_job()
{
    // Declared before the lock and so destroyed after it: the old flag is released with the mutex
    // already free.
    CancelFlag taken;
    MutexLock lock(g_import_mutex);
    taken.swap(g_import_flag);
}

bool cancel_import_job()
{
    MutexLock lock(g_import_mutex);
    if (!g_import_flag)
        return false;
    g_import_flag->store(true);
    return true;
}

bool is_import_running()
{
    MutexLock lock(g_import_mutex);
    return static_cast<bool>(g_import_flag);
}

} // namespace quill::dictation
