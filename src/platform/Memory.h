#pragma once

namespace ziredoro::platform {

// Lets freed memory stay with the process for its next allocations instead
// of going back to the system at once: blocks up to 32 MiB come from the
// process's own heaps, and free space at their top is kept. A run that makes
// and drops the same buffers for file after file then takes no page faults
// (and no zeroing of fresh pages) for them again. Larger blocks still come
// from the system and go back to it when freed, so one huge picture is not
// held after its use. Calling it again changes nothing.
void keepFreedMemoryForReuse();

}  // namespace ziredoro::platform
