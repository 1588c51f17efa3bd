#pragma once
// The Windows API for the Windows platform's files. Some of its names are
// macros that would rename the platform interface's own routines
// (CreateFile, GetFileAttributes, SetFileAttributes): they are taken back
// here, and this folder calls the wide-character functions by their full names.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateFile
#undef GetFileAttributes
#undef SetFileAttributes
