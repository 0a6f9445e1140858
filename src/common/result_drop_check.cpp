// Compiled, not linked, by the tests result_keeps_compiling and result_drop_refused
// (src/common/CMakeLists.txt): with QUILL_DROP_A_RESULT defined the file drops a Result, which the
// build's warnings must refuse; without it the same calls compile.
#include "common/result.h"

namespace {

quill::Result<int> count() { return 1; }
quill::Result<void> save() { return quill::fail("not saved"); }

} // namespace

int use()
{
#ifdef QUILL_DROP_A_RESULT
    save();
#else
    (void)save();   // Ignored on purpose: the check is about the line above.
#endif
    return count().value_or(0);
}
