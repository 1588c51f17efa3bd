/*
 * Converts names between the console's bytes and wide characters, and builds full paths in the
 * long form. Both conversions call the system twice, first for the length and then for the text,
 * and both take their code page from NameCodePage. An empty result stands for failure as well as
 * for an empty name, and LongPath passes it on.
 */
#include "platform/win32/names.h"

#include <vector>

#include "platform/win32/windows_api.h"

unsigned NameCodePage() {
  const UINT console = GetConsoleCP();
  return console != 0 ? console : GetOEMCP();
}

std::wstring WideName(const std::string& name, bool strict) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int count = MultiByteToWideChar(NameCodePage(), flags, name.data(), size, nullptr, 0);
  // In strict mode one byte without a character makes the count 0, so the whole name is refused.
  if (count <= 0) return {};
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(NameCodePage(), flags, name.data(), size, wide.data(), count);
  return wide;
}

std::string NarrowName(const std::wstring& name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  // No best-fit letters: a name must never turn into another file's name.
  const int count =
      WideCharToMultiByte(NameCodePage(), WC_NO_BEST_FIT_CHARS, name.data(), size, nullptr, 0, "?", nullptr);
  if (count <= 0) return {};
  std::string narrow(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(NameCodePage(), WC_NO_BEST_FIT_CHARS, name.data(), size, narrow.data(), count, "?", nullptr);
  return narrow;
}

std::wstring LongPath(const std::string& name) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) return {};
  if (wide.starts_with(L"\\\\?\\")) return wide;
  // The full path first: the long form is taken as it stands, without
  // resolving "." and ".." or turning '/' into '\'.
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // This size counts the closing null; the second call, when it succeeds, returns the length
  // without it. A second result that doesn't fit the buffer is therefore a failure.
  if (size == 0) return {};
  std::vector<wchar_t> full(size + 1);
  size = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (size == 0 || size >= full.size()) return {};
  const std::wstring path(full.data(), size);
  if (path.starts_with(L"\\\\.\\")) return path;  // a device: no long form
  // A network path loses its two leading backslashes: \\server\share becomes \\?\UNC\server\share.
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}
