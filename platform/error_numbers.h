#pragma once
// The runtime error numbers: what the platform's file and console services
// return, what the file processing raises, and what the reporter has a
// message for. They come in four bands: 1 to 18 the operating system's own
// codes, 100 to 106 the file layer's, 150 to 162 hardware errors, 200 to 216
// run-time faults. Each number the program itself gives is named here once.

/// 2: no entry of that name.
constexpr int FileNotFoundError = 2;
/// 3: a directory on the way is missing or not a directory.
constexpr int PathNotFoundError = 3;
/// 4: no handle is free.
constexpr int TooManyOpenFilesError = 4;
/// 5: also what a rename onto an existing name gives.
constexpr int FileAccessDeniedError = 5;
/// 6: a handle the system does not know.
constexpr int InvalidHandleError = 6;
/// 17: the two names lie on different devices.
constexpr int NotSameDeviceError = 17;
/// 100: the file read is not the file as it stands now: another program
/// changed it while the run worked on it.
constexpr int SourceChangedError = 100;
/// 101: a write took fewer bytes than asked, as on a full disk.
constexpr int DiskWriteError = 101;
/// 103: an operation on a file without a handle.
constexpr int FileNotOpenError = 103;
/// 150: the medium cannot be written.
constexpr int WriteProtectedError = 150;
/// 160: the console cannot be written.
constexpr int DeviceWriteFault = 160;
/// 162: any other failure of the device.
constexpr int HardwareFailure = 162;
/// 203: a memory request that cannot be met.
constexpr int HeapOverflowError = 203;
