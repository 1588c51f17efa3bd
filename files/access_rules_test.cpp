// What decides who may read the file comes with it: its access list, its
// extended attributes and its group, on the file system the tests run on
// (skipped where it has no access lists or extended attributes), and never
// the current directory's default access list.

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <cstring>

#include "tests/support/whole_run.h"

namespace {

using AccessRules = ScratchDirectory;

/// The access list of `name` in its long text form with numeric ids, ""
/// when it has none beyond its permission bits.
std::string AccessListText(const std::string& name) {
  acl_t list = acl_get_file(name.c_str(), ACL_TYPE_ACCESS);
  if (list == nullptr) return "";
  mode_t bits = 0;
  std::string text;
  if (acl_equiv_mode(list, &bits) != 0) {
    char* written = acl_to_any_text(list, nullptr, '\n', TEXT_NUMERIC_IDS);
    text = written;
    acl_free(written);
  }
  acl_free(list);
  return text;
}

/// Gives `name` the access list `text` (long or short form); whether the
/// file system took it.
bool SetAccessList(const std::string& name, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t list = acl_from_text(text);
  if (list == nullptr) return false;
  const bool set = acl_set_file(name.c_str(), type, list) == 0;
  acl_free(list);
  return set;
}

std::string Attribute(const std::string& name, const char* attribute) {
  char value[256];
  const ssize_t got = getxattr(name.c_str(), attribute, value, sizeof value);
  return got < 0 ? "<none>" : std::string(value, static_cast<size_t>(got));
}

bool SetAttribute(const std::string& name, const char* attribute, const std::string& value) {
  return setxattr(name.c_str(), attribute, value.data(), value.size(), 0) == 0;
}

// The owner encrypts and decrypts a file whose access list keeps its group
// out and lets one more user read it, and which carries extended attributes.
TEST_F(AccessRules, TheAccessListAndExtendedAttributesStayWithTheFile) {
  const std::string plain = SampleBytes(40000);
  PutFile("doc.txt", plain);
  chmod("doc.txt", 0640);
  if (!SetAccessList("doc.txt", "u::rw-,u:65534:r--,g::---,m::r--,o::---")) {
    GTEST_SKIP() << "this file system has no access lists";
  }
  if (!SetAttribute("doc.txt", "user.tag", "blue")) GTEST_SKIP() << "this file system has no user attributes";
  const bool trusted = IsRoot() && SetAttribute("doc.txt", "trusted.note", "kept");
  const std::string list = AccessListText("doc.txt");
  ASSERT_NE(list.find("user:65534:r--"), std::string::npos) << list;
  for (const char mode : {'E', 'D'}) {
    SCOPED_TRACE(mode);
    const RunEnd end = RunWhole("21", mode, "doc.txt");
    EXPECT_EQ(end.Status, 0) << end.Screen;
    EXPECT_EQ(end.Screen.find("Not carried"), std::string::npos) << end.Screen;
    EXPECT_EQ(AccessListText("doc.txt"), list) << "the group still shut out, the other reader still in";
    EXPECT_EQ(PermissionBits("doc.txt"), 0640u);
    EXPECT_EQ(Attribute("doc.txt", "user.tag"), "blue");
    if (trusted) {
      EXPECT_EQ(Attribute("doc.txt", "trusted.note"), "kept");
    }
  }
  EXPECT_TRUE(FileBytes("doc.txt") == plain);
}

// The current directory's default access list would let another user read
// every file made in it. The temporary file is owner-only and list-free from
// its creation, and the result has only the source's rules.
TEST_F(AccessRules, TheCurrentDirectorysDefaultListNeverReachesTheResult) {
  std::filesystem::create_directory("private");
  chmod("private", 0700);
  PutFile("private/doc.txt", "secret words");
  chmod("private/doc.txt", 0600);
  if (!SetAccessList(".", "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x", ACL_TYPE_DEFAULT)) {
    GTEST_SKIP() << "this file system has no access lists";
  }
  static int looked;
  looked = 0;
  TrapAction = [](const char* operation) {
    if (std::strcmp(operation, "WriteFile") != 0 || !EntryExists(TestTempName)) return;
    ++looked;
    EXPECT_EQ(AccessListText(TestTempName), "") << "the temporary file as " << operation << " begins";
    EXPECT_EQ(PermissionBits(TestTempName), 0600u);
  };
  const RunEnd end = RunWhole("8", 'E', "private/doc.txt");
  EXPECT_EQ(end.Status, 0) << end.Screen;
  EXPECT_GT(looked, 0);
  EXPECT_EQ(AccessListText("private/doc.txt"), "") << "no entry for the other user";
  EXPECT_EQ(PermissionBits("private/doc.txt"), 0600u);
}

// A user encrypts their own file whose group they are not in (root gave it
// that group), from a current directory whose set-group-id bit gives new
// files another group. The result cannot keep the file's group, so its
// group gets no rights at all: the directory's group must not read it.
TEST_F(AccessRules, AGroupThatCannotBeKeptTakesTheGroupsRightsWithIt) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to make a file whose group its owner is not in";
  constexpr gid_t FilesGroup = 1, DirectorysGroup = 2;  // neither is the other user's
  chmod(".", 0755);
  std::filesystem::create_directory("shared");
  ASSERT_EQ(chown("shared", 0, DirectorysGroup), 0);
  chmod("shared", 02777);
  PutFile("shared/doc.txt", "for the group's eyes only");
  ASSERT_EQ(chown("shared/doc.txt", OtherUser, FilesGroup), 0);
  chmod("shared/doc.txt", 0640);
  const int code = AsOtherUser([] {
    if (chdir("shared") != 0) return 1;
    const RunEnd end = RunWhole("77", 'E', "doc.txt");
    if (end.Status != 0) return 2;
    return end.Screen.find("Not carried over to the result: the group\n") != std::string::npos ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  struct stat result {};
  ASSERT_EQ(stat("shared/doc.txt", &result), 0);
  EXPECT_EQ(result.st_uid, OtherUser);
  EXPECT_EQ(result.st_mode & 07777, 0600u) << "the group's rights went with the group";
}

}  // namespace
