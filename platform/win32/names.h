#pragma once
// Names between the program and the Windows file system. The program works
// with names as bytes of the console's code page, as they are typed and
// shown; the file system takes wide characters.

#include <string>

/// The code page of the names the program sees: the console's input code
/// page, or the OEM code page when there is no console.
unsigned NameCodePage();

/// `name` in wide characters. Strict: empty when a byte has no character;
/// otherwise such a byte becomes the replacement character.
std::wstring WideName(const std::string& name, bool strict = true);

/// `name` in the names' code page; characters the code page lacks become '?'.
std::string NarrowName(const std::wstring& name);

/// The full path of `name` in the form that lifts the length limit of
/// Windows paths ("\\?\C:\..." or "\\?\UNC\server\..."); empty when `name`
/// cannot be converted.
std::wstring LongPath(const std::string& name);
