#pragma once
// Test support: hexadecimal text and the files of tests/vectors. Each file
// has lines "key: value" (password, plaintext, encrypted); "#" starts a
// comment; hex lines of one key join in order.

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

/// The bytes that the hex digits `hex` spell, two digits a byte.
inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes += static_cast<char>(std::strtol(std::string(hex.substr(k, 2)).c_str(), nullptr, 16));
  }
  return bytes;
}

/// A known encrypted file: the password, the plaintext and the whole file
/// (ciphertext and trailer) that encrypting it must give.
struct FileVector {
  std::string Password;
  std::string Plaintext;
  std::string Encrypted;
};

/// `text` without blanks, tabs and carriage returns at its ends.
inline std::string_view TrimmedLine(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

/// Reads the vector file at `path` into `vector`. An empty `problem` means
/// success; otherwise it says what is wrong (a missing file, an odd line, a
/// vector without password or encrypted file).
inline void ReadVectorFile(const std::string& path, FileVector& vector, std::string& problem) {
  problem.clear();
  std::ifstream file(path);
  if (!file) {
    problem = "cannot read " + path;
    return;
  }
  bool hasPassword = false, hasEncrypted = false;
  for (std::string line; std::getline(file, line);) {
    const std::string_view text = TrimmedLine(line);
    if (text.empty() || text.front() == '#') continue;
    const size_t colon = text.find(':');
    const std::string_view key = text.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? "" : TrimmedLine(text.substr(colon + 1));
    if (key == "password") {
      vector.Password = value;
      hasPassword = true;
    } else if (key == "plaintext" && value.size() % 2 == 0) {
      vector.Plaintext += FromHex(value);
    } else if (key == "encrypted" && value.size() % 2 == 0) {
      vector.Encrypted += FromHex(value);
      hasEncrypted = true;
    } else {
      problem = "bad line in " + path + ": " + line;
      return;
    }
  }
  if (!hasPassword || !hasEncrypted) problem = path + " lacks its password or encrypted file";
}
