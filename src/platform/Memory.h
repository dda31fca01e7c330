#pragma once

namespace ziredoro::platform {

// Lets freed memory stay with the process for its next allocations instead
// of going back to the system at once: blocks up to 32 MiB come from the
// process's own heaps, and free space at their top is kept. A run that makes
// and drops the same buffers for file after file then takes no page faults
// (and no zeroing of fresh pages) for them again. Larger blocks still come
// from the system and go back to it when freed, so one huge picture is not
// held after its use. Calling it again changes nothing. Under a memory limit
// it does nothing: there every large block goes back to the system when it
// is freed (boundTheHeapUnderLimits in platform/cpu/Cpu.h), since blocks
// kept in the heap leave gaps that the next ones may not fit in.
void keepFreedMemoryForReuse();

// Whether the failure of an allocation can still be reported. It is reported
// by throwing std::bad_alloc, and the throw needs memory of its own: the C++
// runtime sets a reserve aside for that as the program loads (about 72 KiB),
// out of the same address space. Under a limit so tight that the reserve
// could not be made, the first failed allocation would end the process
// without a word (std::terminate). Asks for twice as much, and gives it back.
bool roomToReportAnAllocationFailure() noexcept;

}  // namespace ziredoro::platform
