// fctesthooks.h - hooks for the tests, reachable through the static library
// only (the shared library exports none of them).
#ifndef FCTESTHOOKS_H
#define FCTESTHOOKS_H

#include "fcstate.h"

namespace fc {

// Make the n-th allocation from now fail (1 = the next one); 0 disables.
void fcTestFailAllocation(int n);
// Blocks obtained and released since the counters were last reset.
int fcTestAllocations();
int fcTestReleases();
// Size of the most recent allocations, newest last (up to 64 remembered).
size_t fcTestAllocationSize(int index);
void fcTestResetCounters();

// The composer the scheduler calls; the reference composer when set to it.
void fcTestUseComposer(ComposeFn composer);
// The row copy the row store calls (copyRowFast unless set).
void fcTestUseRowCopy(RowCopyFn copy);

} // namespace fc

#endif // FCTESTHOOKS_H
