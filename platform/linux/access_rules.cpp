// What decides who may read a file beyond its owner and permission bits, on
// POSIX: its group, its access control list (through libacl) and its
// extended attributes, carried from one open file to another.

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/linux/file_hook.h"
#include "platform/linux/native_errors.h"

namespace {

/// Failures that mean the process may not give something, or the file
/// system cannot hold it: it is named as dropped, and the run goes on.
bool CannotBeGiven(int native) {
  return native == EPERM || native == EACCES || native == ENOTSUP || native == EINVAL || native == ENOSPC ||
         native == E2BIG || native == ERANGE;
}

void Drop(AccessCarry& carry, std::string_view what) {
  if (!carry.Dropped.empty()) carry.Dropped += ", ";
  carry.Dropped += what;
}

/// Whether losing the extended attribute `name` could let others read the
/// file: a security label (of a mandatory access control) keeps readers out;
/// file capabilities and the user's own attributes do not.
bool MayKeepReadersOut(std::string_view name) {
  return name.starts_with("security.") && name != "security.capability";
}

/// The rights an entry grants, as the three permission bits rwx.
uint32_t RightsOf(acl_entry_t entry) {
  acl_permset_t rights;
  if (acl_get_permset(entry, &rights) != 0) return 0;
  return (acl_get_perm(rights, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(rights, ACL_WRITE) == 1 ? 2 : 0) |
         (acl_get_perm(rights, ACL_EXECUTE) == 1 ? 1 : 0);
}

void GrantNothing(acl_entry_t entry) {
  acl_permset_t rights;
  if (acl_get_permset(entry, &rights) == 0) {
    acl_clear_perms(rights);
    acl_set_permset(entry, rights);
  }
}

/// The rights a list grants, as read before it is closed: the owning
/// group's, the mask's, others', and the fewest any named user or group
/// has (7 when there is none).
struct ListRights {
  uint32_t Group = 0;
  uint32_t Mask = 0;
  uint32_t Other = 0;
  uint32_t FewestNamed = 7;
};

/// Makes `list` grant no one but the owner anything (the mask and others
/// nothing), and the owning group nothing when it was not kept; what it
/// granted before is read into `rights`.
void CloseListToAllButOwner(acl_t list, bool groupKept, ListRights& rights) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) continue;
    if (tag == ACL_GROUP_OBJ) {
      rights.Group = RightsOf(entry);
      if (!groupKept) GrantNothing(entry);
    } else if (tag == ACL_MASK) {
      rights.Mask = RightsOf(entry);
      GrantNothing(entry);
    } else if (tag == ACL_OTHER) {
      rights.Other = RightsOf(entry);
      GrantNothing(entry);
    } else if (tag == ACL_USER || tag == ACL_GROUP) {
      rights.FewestNamed &= RightsOf(entry);
    }
  }
}

/// Gives `to` the access list of `from`, closed to all but the owner until
/// the permission bits open it (they set its mask); `carried` tells whether
/// there was such a list and it was given. A list that cannot be given
/// narrows the group class to what the owning group was granted, and one
/// whose named entries kept someone out of that, or of what others may, is
/// a loss that widens access.
int CarryAccessList(int from, int to, bool groupKept, AccessCarry& carry, bool& carried) {
  carried = false;
  acl_t list = acl_get_fd(from);
  if (list == nullptr) return errno == ENOTSUP ? 0 : NativeErrorNumber(errno);
  mode_t equivalent = 0;
  // A list that says no more than the permission bits: they carry it.
  if (acl_equiv_mode(list, &equivalent) == 0) {
    acl_free(list);
    return 0;
  }
  ListRights rights;
  CloseListToAllButOwner(list, groupKept, rights);
  const int set = acl_set_fd(to, list);
  const int native = errno;
  acl_free(list);
  carried = set == 0;
  if (carried) return 0;
  if (!CannotBeGiven(native)) return NativeErrorNumber(native);
  Drop(carry, "the access list");
  const uint32_t groupClass = rights.Group & rights.Mask;
  carry.GroupBits &= groupClass << 3;
  // Without the list a named user or group falls back on the group's or
  // others' bits: an entry that kept one out of what those grant would let
  // it in.
  if (((groupClass | rights.Other) & ~(rights.FewestNamed & rights.Mask)) != 0) carry.Widens = true;
  return 0;
}

/// The names of `handle`'s extended attributes.
int ListAttributes(int handle, std::vector<std::string>& names) {
  std::vector<char> list;
  for (;;) {
    const ssize_t size = flistxattr(handle, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : NativeErrorNumber(errno);
    list.resize(static_cast<size_t>(size));
    const ssize_t got = flistxattr(handle, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return NativeErrorNumber(errno);  // it grew meanwhile: ask again
  }
  for (size_t at = 0; at < list.size();) {
    const std::string name(list.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return 0;
}

/// Gives `to` the extended attribute `name` of `from`.
int CarryAttribute(int from, int to, const std::string& name, AccessCarry& carry) {
  std::vector<char> value;
  for (;;) {
    const ssize_t size = fgetxattr(from, name.c_str(), nullptr, 0);
    if (size < 0) return errno == ENODATA ? 0 : NativeErrorNumber(errno);
    value.resize(static_cast<size_t>(size));
    const ssize_t got = fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      break;
    }
    if (errno == ENODATA) return 0;  // removed meanwhile
    if (errno != ERANGE) return NativeErrorNumber(errno);
  }
  if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0) return 0;
  if (!CannotBeGiven(errno)) return NativeErrorNumber(errno);
  Drop(carry, name);
  if (MayKeepReadersOut(name)) carry.Widens = true;
  return 0;
}

/// Gives `to` the extended attributes of `from`; the access lists among them
/// (system.*) go as lists, and the system's other own names cannot be set.
int CarryAttributes(int from, int to, AccessCarry& carry) {
  std::vector<std::string> names;
  if (const int error = ListAttributes(from, names)) return error;
  for (const std::string& name : names) {
    if (name.starts_with("system.")) continue;
    if (const int error = CarryAttribute(from, to, name, carry)) return error;
  }
  return 0;
}

}  // namespace

int MakeOwnerOnly(int handle) {
  if (const int trapped = FileOperationBegins("MakeOwnerOnly")) return trapped;
  if (fchmod(handle, S_IRUSR | S_IWUSR) != 0) return NativeErrorNumber(errno);
  // A list inherited from the directory's default list goes: the list of the
  // bits alone replaces it.
  acl_t list = acl_get_fd(handle);
  if (list == nullptr) return errno == ENOTSUP ? 0 : NativeErrorNumber(errno);
  mode_t equivalent = 0;
  const bool extended = acl_equiv_mode(list, &equivalent) != 0;
  acl_free(list);
  if (!extended) return 0;
  acl_t bitsAlone = acl_from_mode(S_IRUSR | S_IWUSR);
  if (bitsAlone == nullptr) return NativeErrorNumber(errno);
  const int set = acl_set_fd(handle, bitsAlone);
  const int native = errno;
  acl_free(bitsAlone);
  return set == 0 ? 0 : NativeErrorNumber(native);
}

int CarryAccessRules(int from, int to, uint32_t group, AccessCarry& carry) {
  if (const int trapped = FileOperationBegins("CarryAccessRules")) return trapped;
  carry = AccessCarry{};
  // The group first: a list's entry for the owning group means that group.
  bool groupKept = true;
  if (fchown(to, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0) {
    if (errno != EPERM) return NativeErrorNumber(errno);
    groupKept = false;
    Drop(carry, "the group");
  }
  bool listCarried = false;
  if (const int error = CarryAccessList(from, to, groupKept, carry, listCarried)) return error;
  // A group that was not kept has no rights: in a list, its entry grants
  // nothing; without one, the group's permission bits go.
  if (!groupKept && !listCarried) carry.GroupBits = 0;
  return CarryAttributes(from, to, carry);
}
