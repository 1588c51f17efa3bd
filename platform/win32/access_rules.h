#pragma once
// Between the Windows file services and the access rules: the security a
// new file is made with.

#include <cstdint>
#include <vector>

#include "platform/win32/windows_api.h"

/// A security descriptor whose access list grants the process's user alone
/// (protected: a directory's inheritable entries never join it). Descriptor
/// points into the other members.
struct OwnerOnlySecurity {
  std::vector<uint8_t> User;
  std::vector<uint8_t> List;
  SECURITY_DESCRIPTOR Descriptor{};
};

/// Makes `security`; whether it could be made.
bool MakeOwnerOnlySecurity(OwnerOnlySecurity& security);
