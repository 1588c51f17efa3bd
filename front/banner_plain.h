#pragma once
// The banner texts in plain form. Only the build step that scrambles them and
// the tests read this header; the program holds the scrambled form alone.

#include <string_view>

namespace plain {

// Each text fits its room: 29, 26 (of 27), 63, and 49 for the banner lines.
// Bytes above 7Fh are code page 437 line-drawing characters.
constexpr std::string_view OpeningLine1 = "VAULTIX v2.7  File Encryption";
constexpr std::string_view OpeningLine2 = "Encrypts one file in place";
constexpr std::string_view RefusalText = "VAULTIX v2.7 refuses to run under a virtual machine host. Sorry";
constexpr std::string_view BannerLineA =
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD";
constexpr std::string_view BannerLineB = "\xBA  Passwords have at most two digits: back up!  \xBA";
constexpr std::string_view BannerLineC = "\xBA   VAULTIX v2.7 \xB3 encrypts one file in place   \xBA";

}  // namespace plain
