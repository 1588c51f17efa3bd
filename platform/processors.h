#pragma once
// The processors this process may run on.

/// How many processors the process may run on (its affinity), at least 1.
int UsableProcessors();
