// What decides who may read a file on Windows: its owner and its access
// list (DACL), read through one file's handle and given to another's. The
// group of a Windows security descriptor grants nothing and is left alone.
//
// Under Wine a file's access list is its permission bits seen as one: an
// entry for the user opens the file to the user and the file's group, an
// entry for everyone to the others, and owners are never changed.

#include <string_view>
#include <vector>

#include "platform/win32/access_rules.h"

#include "platform/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/system_errors.h"
#include "platform/win32/windows_api.h"

namespace {

/// What the process's user may do with a file that is theirs alone: read,
/// write, delete it and change its access list and owner.
constexpr DWORD OwnerRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;

/// Rights that let their holder read a file's data.
constexpr DWORD ReadingRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

void Drop(AccessCarry& carry, std::string_view what) {
  if (!carry.Dropped.empty()) carry.Dropped += ", ";
  carry.Dropped += what;
}

/// Whether the volume of the file open on `handle` keeps access lists (FAT
/// volumes do not: every file on them is open to everyone who reaches it).
bool KeepsAccessLists(HANDLE handle) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return true;
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

/// The process's user, in `buffer`; nullptr when it cannot be read.
PSID ProcessUser(std::vector<uint8_t>& buffer) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.resize(size);
  const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  return read ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

/// The parts `what` of the security descriptor of the file open on
/// `handle`, in `buffer` (self-relative); 0 or the error number.
int ReadSecurity(HANDLE handle, SECURITY_INFORMATION what, std::vector<uint8_t>& buffer) {
  DWORD size = 0;
  GetKernelObjectSecurity(handle, what, nullptr, 0, &size);
  if (size == 0) return LastErrorNumber();
  buffer.resize(size);
  return GetKernelObjectSecurity(handle, what, buffer.data(), size, &size) ? 0 : LastErrorNumber();
}

/// Gives the file open on `handle` the access list `list` (nullptr: the
/// list that grants everyone everything), protected: the inheritable entries
/// of the directory it lies in never join it. Whether it was given.
bool GiveAccessList(HANDLE handle, PACL list) {
  SECURITY_DESCRIPTOR descriptor;
  return InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
         SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
         SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, &descriptor);
}

/// A copy of `list` whose entries are all the file's own: entries it had
/// from its directory are no longer marked so, as a protected list holds
/// none such.
std::vector<uint8_t> OwnEntries(const ACL& list) {
  std::vector<uint8_t> copy(reinterpret_cast<const uint8_t*>(&list),
                            reinterpret_cast<const uint8_t*>(&list) + list.AclSize);
  PACL own = reinterpret_cast<PACL>(copy.data());
  for (DWORD k = 0; k < own->AceCount; ++k) {
    ACE_HEADER* entry = nullptr;
    if (GetAce(own, k, reinterpret_cast<void**>(&entry))) entry->AceFlags &= ~INHERITED_ACE;
  }
  return copy;
}

/// Whether the access list of the file open on `handle` lets anyone but
/// the process's user read it (a list that cannot be read counts as such).
/// The system itself reads every file whatever its list says.
bool OthersMayRead(HANDLE handle) {
  std::vector<uint8_t> descriptor;
  std::vector<uint8_t> user;
  const PSID self = ProcessUser(user);
  if (self == nullptr || ReadSecurity(handle, DACL_SECURITY_INFORMATION, descriptor) != 0) return true;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &list, &defaulted)) return true;
  if (!present || list == nullptr) return true;
  for (DWORD k = 0; k < list->AceCount; ++k) {
    ACCESS_ALLOWED_ACE* entry = nullptr;
    if (!GetAce(list, k, reinterpret_cast<void**>(&entry))) return true;
    if (entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (entry->Header.AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    const PSID reader = &entry->SidStart;
    if ((entry->Mask & ReadingRights) != 0 && !EqualSid(reader, self) &&
        !IsWellKnownSid(reader, WinLocalSystemSid)) {
      return true;
    }
  }
  return false;
}

/// Gives the file open on `to` the owner `owner`; whether it has it now
/// (Wine takes any owner without changing it).
bool GiveOwner(HANDLE to, PSID owner) {
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&descriptor, owner, FALSE)) {
    return false;
  }
  SetKernelObjectSecurity(to, OWNER_SECURITY_INFORMATION, &descriptor);
  std::vector<uint8_t> now;
  PSID has = nullptr;
  BOOL defaulted = FALSE;
  return ReadSecurity(to, OWNER_SECURITY_INFORMATION, now) == 0 &&
         GetSecurityDescriptorOwner(now.data(), &has, &defaulted) && has != nullptr && EqualSid(has, owner);
}

}  // namespace

bool MakeOwnerOnlySecurity(OwnerOnlySecurity& security) {
  const PSID self = ProcessUser(security.User);
  if (self == nullptr) return false;
  security.List.assign(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(self), 0);
  PACL owned = reinterpret_cast<PACL>(security.List.data());
  return InitializeAcl(owned, static_cast<DWORD>(security.List.size()), ACL_REVISION) &&
         AddAccessAllowedAce(owned, ACL_REVISION, OwnerRights, self) &&
         InitializeSecurityDescriptor(&security.Descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&security.Descriptor, TRUE, owned, FALSE) &&
         SetSecurityDescriptorControl(&security.Descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

int MakeOwnerOnly(int handle) {
  const HANDLE file = SystemHandle(handle);
  if (!KeepsAccessLists(file)) return 0;
  OwnerOnlySecurity security;
  if (!MakeOwnerOnlySecurity(security) ||
      !SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, &security.Descriptor)) {
    return LastErrorNumber();
  }
  return 0;
}

int CarryAccessRules(int from, int to, uint32_t /*group*/, AccessCarry& carry) {
  carry = AccessCarry{};
  const HANDLE source = SystemHandle(from);
  const HANDLE target = SystemHandle(to);
  // Neither file has an access list where the volume keeps none.
  if (!KeepsAccessLists(target)) return 0;
  std::vector<uint8_t> descriptor;
  if (const int error = ReadSecurity(source, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor)) {
    return error;
  }
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted)) return LastErrorNumber();
  // Another user's file keeps its owner only where the process may give
  // files away; the run's own user owns the result otherwise.
  if (owner != nullptr && !GiveOwner(target, owner)) Drop(carry, "the owner");
  BOOL present = FALSE;
  PACL list = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &list, &defaulted)) return LastErrorNumber();
  std::vector<uint8_t> own;
  if (present && list != nullptr) own = OwnEntries(*list);
  if (!GiveAccessList(target, own.empty() ? nullptr : reinterpret_cast<PACL>(own.data()))) {
    // The result keeps the list it has: owner-only, unless that could not
    // be made either.
    Drop(carry, "the access list");
    carry.Widens = OthersMayRead(target);
  }
  return 0;
}
