#pragma once
// Between the file services and the watch for writers: a handle that is
// closed ends the watch of its file.

/// Forgets the watch made through `handle`, if any: the handle is closing.
void ForgetWatchOf(int handle);
