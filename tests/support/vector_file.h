#pragma once
// Test support: hexadecimal text and the files of tests/vectors. Each file
// has lines "key: value"; "#" starts a comment; hex lines of one key join in
// order. The keys:
//   expect:    success, wrong password, not encrypted or too short
//   password:  the password typed (may be empty)
//   blocks:    (success) the block lengths the pass takes, in order
//   plaintext: (success) the file before encryption, in hex
//   encrypted: (success) the whole encrypted file, ciphertext and trailer
//   file:      (a refusal) the file offered for decryption, in hex

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

/// The bytes that the hex digits `hex` spell, two digits a byte.
inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes += static_cast<char>(std::strtol(std::string(hex.substr(k, 2)).c_str(), nullptr, 16));
  }
  return bytes;
}

/// What a vector says a run under its password does.
enum class VectorOutcome {
  Success,        // encrypting the plaintext gives the encrypted file, and back
  WrongPassword,  // a decryption refuses the password and leaves the file
  NotEncrypted,   // a decryption refuses the file: its last 8 bytes are no trailer
  TooShort,       // a decryption refuses the file: it is shorter than a trailer
};

/// One file of tests/vectors.
struct FileVector {
  VectorOutcome Expect = VectorOutcome::Success;
  std::string Password;
  std::vector<int> Blocks;
  std::string Plaintext;
  std::string Encrypted;  // for a refusal, the file offered for decryption
};

/// `text` without blanks, tabs and carriage returns at its ends.
inline std::string_view TrimmedLine(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

/// The outcome an "expect:" value names; false for an unknown one.
inline bool ParseOutcome(std::string_view value, VectorOutcome& outcome) {
  const std::pair<std::string_view, VectorOutcome> names[] = {
      {"success", VectorOutcome::Success},
      {"wrong password", VectorOutcome::WrongPassword},
      {"not encrypted", VectorOutcome::NotEncrypted},
      {"too short", VectorOutcome::TooShort},
  };
  for (const auto& [name, named] : names) {
    if (value == name) {
      outcome = named;
      return true;
    }
  }
  return false;
}

/// What is inconsistent in a vector that was read whole ("" if nothing): a
/// vector must say what it expects and give its file; a success's blocks
/// cover its plaintext and end with the empty block; a too-short file is.
inline std::string VectorProblem(const FileVector& vector, bool hasExpect, bool hasPassword, bool hasFile) {
  if (!hasExpect || !hasPassword || !hasFile) return "lacks its expect, password or file";
  if (vector.Expect == VectorOutcome::Success) {
    const long covered = std::accumulate(vector.Blocks.begin(), vector.Blocks.end(), 0L);
    if (vector.Blocks.empty() || vector.Blocks.back() != 0 ||
        covered != static_cast<long>(vector.Plaintext.size())) {
      return "its blocks do not cover the plaintext and end with the empty block";
    }
    if (vector.Encrypted.size() != vector.Plaintext.size() + 8)
      return "its encrypted file is not plaintext and trailer";
  } else if (!vector.Blocks.empty() || !vector.Plaintext.empty()) {
    return "a refusal has no blocks and no plaintext";
  }
  if (vector.Expect == VectorOutcome::TooShort && vector.Encrypted.size() >= 8) return "its file is not too short";
  return "";
}

/// Reads the vector file at `path` into `vector`. An empty `problem` means
/// success; otherwise it says what is wrong (a missing file, an odd line, a
/// vector that contradicts itself).
inline void ReadVectorFile(const std::string& path, FileVector& vector, std::string& problem) {
  problem.clear();
  std::ifstream file(path);
  if (!file) {
    problem = "cannot read " + path;
    return;
  }
  bool hasExpect = false, hasPassword = false, hasFile = false;
  for (std::string line; std::getline(file, line);) {
    const std::string_view text = TrimmedLine(line);
    if (text.empty() || text.front() == '#') continue;
    const size_t colon = text.find(':');
    const std::string_view key = text.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? "" : TrimmedLine(text.substr(colon + 1));
    bool good = true;
    if (key == "expect") {
      good = hasExpect = ParseOutcome(value, vector.Expect);
    } else if (key == "password") {
      vector.Password = value;
      hasPassword = true;
    } else if (key == "blocks") {
      std::istringstream lengths{std::string(value)};
      for (int length; lengths >> length;) vector.Blocks.push_back(length);
      good = lengths.eof();
    } else if (key == "plaintext" && value.size() % 2 == 0) {
      vector.Plaintext += FromHex(value);
    } else if ((key == "encrypted" || key == "file") && value.size() % 2 == 0) {
      vector.Encrypted += FromHex(value);
      hasFile = true;
    } else {
      good = false;
    }
    if (!good) {
      problem = "bad line in " + path + ": " + line;
      return;
    }
  }
  const std::string inconsistency = VectorProblem(vector, hasExpect, hasPassword, hasFile);
  if (!inconsistency.empty()) problem = path + ": " + inconsistency;
}

/// One vector file as read: its name, its vector, and what is wrong with it
/// ("" if nothing).
struct ReadVector {
  std::string Name;
  FileVector Vector;
  std::string Problem;
};

/// Every vector file in `dir` ("*.vec"), in the order of their names.
inline std::vector<ReadVector> ReadVectorFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    if (entry.path().extension() == ".vec") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<ReadVector> vectors(names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    vectors[k].Name = names[k];
    ReadVectorFile(dir + "/" + names[k], vectors[k].Vector, vectors[k].Problem);
  }
  return vectors;
}
