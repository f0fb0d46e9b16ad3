// AtomicFile over files that other users own or share, on mounts and on full disks: a save keeps
// the file its owner's, keeps who may use it, works wherever a plain write works, and leaves the
// old content when it fails. Other users are played by child processes; that needs root.
#include "AtomicFileFixture.h"
#include "HeldSave.h"
#include "WriteFailures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
const Identity& IdentityOf(uid_t uid)
{
  return uid == Alice ? AsAlice : uid == Bob ? AsBob : AsRoot;
}

// A cache folder of who's own, for the copies and the new content of files whose folder who may
// not write; empty again.
fs::path CacheOf(const fs::path& dir, const Identity& who)
{
  const fs::path cache = dir / ("cache of " + std::to_string(who.uid));
  fs::remove_all(cache);
  fs::create_directories(cache);
  EXPECT_EQ(chown(cache.c_str(), who.uid, who.gid), 0);
  EXPECT_EQ(chmod(cache.c_str(), 0700), 0);
  return cache;
}

// What remains in a cache folder after a save: "" when nothing.
std::string LeftInCache(const fs::path& cache)
{
  std::string left;
  if (fs::exists(cache / "ruvex"))
    for (const std::string& name : Names(cache / "ruvex"))
      left += name + " ";
  return left;
}

// Saves text over target as who, from this process for root: "" when saved, else the reason.
// Between the write and the commit, midway runs in this process and beforeCommit in the saver's.
std::string SaveAs(const Identity& who, const fs::path& target, const std::string& text,
  const fs::path& cache, const std::function<void()>& midway = {},
  const std::function<void()>& beforeCommit = {})
{
  const auto save = [&](const std::function<void()>& pause) {
    if (who.uid != 0)
      setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    AtomicFile file;
    if (!file.Open(target.string()) || !file.Write(text.data(), text.size()))
      return "not saved: " + file.Reason();
    pause();
    if (beforeCommit)
      beforeCommit();
    return file.Commit() ? std::string() : "not saved: " + file.Reason();
  };
  if (who.uid == 0)
    return save(midway ? midway : [] {});
  return AsUser(who, save, midway);
}

// The file size limit of this process, from now on; beyond it, a write fails, or kills the
// process where die is true.
void LimitFileSize(rlim_t bytes, bool die)
{
  signal(SIGXFSZ, die ? SIG_DFL : SIG_IGN);
  const rlimit noCore = { 0, 0 }, limit = { bytes, RLIM_INFINITY };
  setrlimit(RLIMIT_CORE, &noCore);
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Gives a file or folder its owner, group and mode.
void Own(const fs::path& path, uid_t owner, gid_t group, mode_t mode)
{
  EXPECT_EQ(chown(path.c_str(), owner, group), 0) << path;
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
}

ino_t Inode(const fs::path& file)
{
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The file flags of a file, -1 where the file system has none.
int Flags(const fs::path& file)
{
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = -1;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
    flags = -1;
  if (fd >= 0)
    close(fd);
  return flags;
}

bool AddFlags(const fs::path& file, int add)
{
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = 0;
  const bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
    (flags |= add, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0)
    close(fd);
  return ok;
}

std::string RandomBytes(std::size_t n, unsigned seed)
{
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

// The names in folder of the copies of old content of base that a save leaves.
std::vector<std::string> CopiesOf(const fs::path& folder, const std::string& base)
{
  std::vector<std::string> copies;
  for (const std::string& name : Names(folder))
    if (name.rfind("." + base + ".", 0) == 0 && name.size() > 4 &&
      name.compare(name.size() - 4, 4, ".old") == 0)
      copies.push_back(name);
  return copies;
}

// Runs check as root in a child process with a mount namespace of its own; "skip: " and why
// where it cannot have one.
std::string InMountNamespace(const std::function<std::string()>& check)
{
  return AsUser(AsRoot, [&] {
    if (unshare(CLONE_NEWNS) != 0)
      return std::string("skip: cannot make a mount namespace: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("skip: cannot make the mounts private: ") + std::strerror(errno);
    return check();
  });
}

#define SKIP_UNLESS_OTHER_USERS(folder)                                                            \
  if (geteuid() != 0)                                                                              \
    GTEST_SKIP() << "needs root, to make files of other users and to save as them";                \
  if (!Unreachable(folder).empty())                                                                \
  GTEST_SKIP() << Unreachable(folder)
}

// A save keeps the file as its owner had it, whoever saves it: owner, group, mode (less setuid and
// setgid), ACL, attributes, flags, other names, and what everyone may do with it. Where the saver
// can make the new file the old one in all that it can see (root, or a plain user's own file, of
// one name that is no mount point), it replaces it by rename; else the new content is written
// into the file. A plain user does not see trusted attributes, which its rename leaves behind. Either way no temporary,
// no copy of the old content and nothing in the cache folder is left, and the owner and the saver
// can go on using the file.
TEST_P(AtomicFileTest, SavesKeepTheFileAsItsOwnerHadIt)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  enum Route { Renamed, WrittenInto };
  constexpr int AandD = FS_NOATIME_FL | FS_NODUMP_FL;
  struct Case
  {
    const char* name;
    const Identity* saver;
    Route route;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::vector<Named> acl = {};
    std::vector<Named> folderDefault = {}; // the folder's default ACL
    mode_t folderMode = 0777;
    uid_t folderOwner = 0;
    const char* attribute = nullptr; // set by root
    int flags = 0;
    bool secondName = false;
    bool attributeKept = true;
  };
  const Case cases[] = {
    { "of its owner, in the owner's folder, saved by the owner", &AsAlice, Renamed, Alice,
      AliceGroup, 0644, {}, {}, 0755, Alice },
    { "with a user attribute, in the owner's folder, saved by the owner", &AsAlice, Renamed, Alice,
      AliceGroup, 0600, {}, {}, 0700, Alice, "user.note" },
    { "shared with a colleague by an ACL, saved by its owner", &AsAlice, Renamed, Alice,
      AliceGroup, 0600, { { true, Colleague, 4 } } },
    { "of the lab, saved by a member", &AsAlice, Renamed, Alice, Lab, 0640 },
    { "of a group that its owner is not in, saved by the owner", &AsAlice, WrittenInto, Alice,
      Elsewhere, 0640 },
    { "setuid and setgid, saved by its owner", &AsAlice, Renamed, Alice, AliceGroup, 06755 },
    { "saved by root", &AsRoot, Renamed, Alice, AliceGroup, 0640 },
    { "setuid, saved by root", &AsRoot, Renamed, Alice, AliceGroup, 04755 },
    { "shared by an ACL, saved by root", &AsRoot, Renamed, Alice, AliceGroup, 0600,
      { { true, Colleague, 4 }, { false, Lab, 6 } } },
    { "in a folder whose default ACL names a colleague, saved by root", &AsRoot, Renamed, Alice,
      AliceGroup, 0640, {}, { { true, Colleague, 6 } } },
    // Another user saves: the file stays its owner's.
    { "shared with a colleague by an ACL, saved by the colleague", &AsBob, WrittenInto, Alice,
      AliceGroup, 0640, { { true, Bob, 6 } } },
    { "that others may write but its owner only read, saved by another", &AsBob, WrittenInto,
      Alice, AliceGroup, 0466 },
    { "in a sticky folder, shared by an ACL, saved by the colleague", &AsBob, WrittenInto, Alice,
      AliceGroup, 0640, { { true, Bob, 6 } }, {}, 01777 },
    { "in a folder that the saver may not write", &AsBob, WrittenInto, Alice, AliceGroup, 0666,
      {}, {}, 0755, Alice },
    { "with a user attribute, that the saver may write but not read", &AsBob, WrittenInto, Alice,
      AliceGroup, 0602, {}, {}, 0777, 0, "user.note" },
    { "of the saver's own, write-only, with a user attribute", &AsBob, WrittenInto, Bob, BobGroup,
      0200, {}, {}, 0777, 0, "user.note" },
    // Attributes, flags and names.
    { "with a user attribute, saved by root", &AsRoot, Renamed, Alice, AliceGroup, 0640, {}, {},
      0777, 0, "user.note" },
    { "with a trusted attribute, saved by its owner", &AsAlice, Renamed, Alice, AliceGroup, 0640,
      {}, {}, 0777, 0, "trusted.note", 0, false, false },
    { "with a trusted attribute, saved by root", &AsRoot, Renamed, Alice, AliceGroup, 0640, {}, {},
      0777, 0, "trusted.note" },
    { "with the flags A and d, saved by its owner", &AsAlice, Renamed, Alice, AliceGroup, 0640,
      {}, {}, 0777, 0, nullptr, AandD },
    { "with the flags A and d, saved by root", &AsRoot, Renamed, Alice, AliceGroup, 0640, {}, {},
      0777, 0, nullptr, AandD },
    { "with a second name, saved by root", &AsRoot, WrittenInto, Alice, AliceGroup, 0640, {}, {},
      0777, 0, nullptr, 0, true },
  };
  int row = 0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / std::to_string(++row), target = folder / "plot.txt";
    const fs::path second = folder / "second name.txt";
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    WriteFile(target, "old\n");
    ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    const std::string acl = c.acl.empty() ? "" : AclOf(c.mode, c.acl);
    const std::string folderAcl = c.folderDefault.empty() ? "" : AclOf(0755, c.folderDefault);
    if ((!acl.empty() &&
          setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0)) ||
      (!folderAcl.empty() &&
        setxattr(folder.c_str(), "system.posix_acl_default", folderAcl.data(), folderAcl.size(), 0)))
    {
      std::cout << c.name << " left out: no ACLs here: " << std::strerror(errno) << "\n";
      continue;
    }
    if (c.attribute && setxattr(target.c_str(), c.attribute, "beam time 3", 11, 0) != 0)
    {
      std::cout << c.name << " left out: no such attributes here: " << std::strerror(errno) << "\n";
      continue;
    }
    if (c.flags && !AddFlags(target, c.flags))
    {
      std::cout << c.name << " left out: no file flags here: " << std::strerror(errno) << "\n";
      continue;
    }
    if (c.secondName)
      fs::create_hard_link(target, second);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    const auto access = AccessOf(target);
    if (IsSkip(access.begin()->second))
      GTEST_SKIP() << access.begin()->second;
    const std::string aclBefore = Attribute(target, "system.posix_acl_access");
    const int flagsBefore = Flags(target);
    const std::set<std::string> names = Names(folder);
    const fs::path cache = CacheOf(dir, *c.saver);

    const std::string saved = SaveAs(*c.saver, target, "new\n", cache);
    EXPECT_EQ(saved, "");
    if (!saved.empty())
      continue;
    EXPECT_EQ(ReadFile(target), "new\n");
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.route == WrittenInto)
      << (c.route == WrittenInto ? "replaced, not written into" : "written into, not replaced");
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 0777) << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(Attribute(target, "system.posix_acl_access"), aclBefore);
    if (c.attribute)
    {
      EXPECT_EQ(Attribute(target, c.attribute), c.attributeKept ? "beam time 3" : "");
    }
    EXPECT_EQ(Flags(target), flagsBefore);
    if (c.secondName)
    {
      EXPECT_EQ(ReadFile(second), "new\n");
    }
    EXPECT_EQ(AccessOf(target), access);
    EXPECT_EQ(Names(folder), names);
    EXPECT_EQ(LeftInCache(cache), "");

    // The owner may still change its rights, and the saver save again.
    const Identity& owner = IdentityOf(c.owner);
    EXPECT_EQ(AsUser(owner, [&] {
      return chmod(target.c_str(), after.st_mode & 07777) == 0 ? "" : std::strerror(errno);
    }),
      "");
    EXPECT_EQ(SaveAs(*c.saver, target, "newer\n", cache), "");
    EXPECT_EQ(ReadFile(target), "newer\n");
    EXPECT_EQ(Names(folder), names);
  }
}

// Extended attributes of the replaced file go to the new one; file capabilities, which belong to
// the old content, do not, whichever way it is saved.
TEST_P(AtomicFileTest, FileCapabilitiesDoNotPassToNewContent)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  // CAP_NET_RAW as the kernel stores a file capability (version 2).
  const std::uint32_t capability[5] = { 0x02000001u, 1u << 13, 0, 0, 0 };
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  for (const Identity* saver : { &AsRoot, &AsAlice })
  {
    SCOPED_TRACE(saver->uid);
    const fs::path target = dir / "volume.ruv";
    WriteFile(target, "old\n");
    ASSERT_EQ(chown(target.c_str(), Alice, AliceGroup), 0);
    if (setxattr(target.c_str(), "user.note", "crystal B", 9, 0) != 0 ||
      setxattr(target.c_str(), "security.capability", capability, sizeof capability, 0) != 0)
      GTEST_SKIP() << "no such attributes here: " << std::strerror(errno);
    ASSERT_EQ(SaveAs(*saver, target, "new\n", CacheOf(dir, *saver)), "");
    EXPECT_EQ(ReadFile(target), "new\n");
    EXPECT_EQ(Attribute(target, "user.note"), "crystal B");
    EXPECT_EQ(Attribute(target, "security.capability"), "");
  }
}

// A folder with a large default ACL and an old file with many attributes: the ACL that the new
// file inherits goes before the attributes come, which would not fit beside it.
TEST_P(AtomicFileTest, AttributesFitWhereTheInheritedAclWouldNot)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to give the new file the old one's owner";
  std::vector<Named> many;
  for (std::uint32_t id = 5000; id < 5120; ++id)
    many.push_back({ true, id, 4 });
  const std::string folderAcl = AclOf(0755, many);
  if (setxattr(dir.c_str(), "system.posix_acl_default", folderAcl.data(), folderAcl.size(), 0) != 0)
    GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  const std::string value(190, 'v');
  const auto addAttributes = [&](const fs::path& file) {
    for (int i = 0; i < 18; ++i)
    {
      const std::string name = "user.a" + std::to_string(10 + i);
      if (setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
        return errno;
    }
    return 0;
  };
  // The attributes fit in a file of this folder only without its ACL.
  const fs::path probe = dir / "probe";
  WriteFile(probe, "");
  const int beside = addAttributes(probe);
  ASSERT_EQ(removexattr(probe.c_str(), "system.posix_acl_access"), 0);
  const int alone = addAttributes(probe);
  fs::remove(probe);
  if (beside != ENOSPC || alone != 0)
    GTEST_SKIP() << "this file system holds the attributes beside the ACL ("
                 << std::strerror(beside) << ") or not even alone (" << std::strerror(alone) << ")";

  const fs::path target = dir / "volume.ruv";
  WriteFile(target, "old\n");
  ASSERT_EQ(removexattr(target.c_str(), "system.posix_acl_access"), 0);
  ASSERT_EQ(addAttributes(target), 0);
  const ino_t before = Inode(target);
  ASSERT_EQ(SaveAs(AsRoot, target, "new\n", dir), "");
  EXPECT_EQ(ReadFile(target), "new\n");
  EXPECT_NE(Inode(target), before); // replaced
  EXPECT_EQ(Attribute(target, "user.a27"), value);
  EXPECT_EQ(Attribute(target, "system.posix_acl_access"), "");
  EXPECT_EQ(Names(dir), std::set<std::string>{ "volume.ruv" });
}

// Whatever is put at the name while the new content is written (a FIFO or a link where a video is
// being recorded) is refused at the commit, named in the reason, and left as it is; so is the
// file that was there, moved away. Saves that replace, that write into the file, and of new files.
TEST_P(AtomicFileTest, WhatIsPutInItsPlaceMeanwhileIsLeftThere)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  struct Saver
  {
    const char* name;
    const Identity* who;
    bool existing;
  };
  struct Intruder
  {
    const char* name;
    std::function<int(const fs::path&)> make; // nullptr: the file is only removed
    std::string reason;                       // empty: "another file"
  };
  const std::string putThere = " (put there while the new content was written; left as it is)";
  const Intruder intruders[] = {
    { "FIFO", [](const fs::path& p) { return mkfifo(p.c_str(), 0666); },
      "a FIFO (named pipe), not a regular file" + putThere },
    { "device", [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
      "a device, not a regular file" + putThere },
    { "link", [](const fs::path& p) { return symlink("elsewhere.txt", p.c_str()); },
      "a symbolic link, not a regular file" + putThere },
    { "folder", [](const fs::path& p) { return mkdir(p.c_str(), 0777); },
      "a folder, not a file" + putThere },
    { "another file",
      [](const fs::path& p) {
        WriteFile(p, "other\n");
        return 0;
      },
      "" },
    { "nothing", nullptr, "the file was removed (while the new content was written)" },
  };
  const Saver savers[] = {
    { "an existing file, replaced by root", &AsRoot, true },
    { "an existing file, written into by another user", &AsBob, true },
    { "a new file", &AsRoot, false },
  };
  int row = 0;
  for (const Saver& s : savers)
    for (const Intruder& i : intruders)
    {
      if (!s.existing && !i.make)
        continue;
      SCOPED_TRACE(std::string(s.name) + ", " + i.name);
      const fs::path folder = dir / std::to_string(++row), target = folder / "video.mpg";
      fs::create_directory(folder);
      ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
      WriteFile(folder / "elsewhere.txt", "keep\n");
      std::set<std::string> names = { "elsewhere.txt", "video.mpg" };
      if (s.existing)
      {
        WriteFile(target, "old\n");
        ASSERT_EQ(chown(target.c_str(), Alice, AliceGroup), 0);
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);
        names.insert("moved.mpg");
      }
      if (!i.make)
        names.erase("video.mpg");
      const fs::path cache = CacheOf(dir, *s.who);
      struct stat intruder = {};
      const std::string said = SaveAs(*s.who, target, "new\n", cache, [&] {
        if (s.existing)
          fs::rename(target, folder / "moved.mpg");
        if (i.make)
        {
          ASSERT_EQ(i.make(target), 0);
          ASSERT_EQ(lstat(target.c_str(), &intruder), 0);
        }
      });
      const std::string other = " (while the new content was written; left as it is)";
      const std::string reason = !i.reason.empty() ? i.reason
        : s.existing ? "another file was put in its place" + other
                     : "another file was made under that name" + other;
      EXPECT_EQ(said, "not saved: " + reason);
      struct stat now = {};
      if (i.make)
      {
        ASSERT_EQ(lstat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, intruder.st_ino);
        EXPECT_EQ(now.st_mode & S_IFMT, intruder.st_mode & S_IFMT);
        if (S_ISREG(now.st_mode))
        {
          EXPECT_EQ(ReadFile(target), "other\n");
        }
      }
      if (s.existing)
      {
        EXPECT_EQ(ReadFile(folder / "moved.mpg"), "old\n");
      }
      EXPECT_EQ(ReadFile(folder / "elsewhere.txt"), "keep\n");
      EXPECT_EQ(Names(folder), names);
      EXPECT_EQ(LeftInCache(cache), "");
    }
}

// A file that is bind-mounted on its name cannot be renamed over: the new content is written into
// it, and the mount stays.
TEST_P(AtomicFileTest, BindMountedFileIsWrittenInto)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to mount";
  const fs::path real = dir / "real.txt", mounted = dir / "mounted.txt";
  const std::string said = InMountNamespace([&] {
    WriteFile(real, "old\n");
    WriteFile(mounted, "under the mount\n");
    if (mount(real.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("skip: cannot bind-mount a file: ") + std::strerror(errno);
    const std::string saved = SaveAs(AsRoot, mounted, "new\n", dir);
    std::string failed = saved.empty() ? "" : saved + "; ";
    if (ReadFile(mounted) != "new\n" || ReadFile(real) != "new\n")
      failed += "read " + ReadFile(mounted) + " and " + ReadFile(real) + "; ";
    if (Inode(mounted) != Inode(real))
      failed += "the mount is gone; ";
    if (Names(dir) != std::set<std::string>{ "real.txt", "mounted.txt" })
      failed += "other files left; ";
    return failed;
  });
  if (IsSkip(said))
    GTEST_SKIP() << said;
  EXPECT_EQ(said, "");
}

// Without /proc (a mount namespace that hides it) new files, replaced files, files written into
// and files reached through a link are saved all the same, through named temporaries.
TEST_P(AtomicFileTest, SavesWithoutProc)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const fs::path replaced = dir / "replaced.txt", shared = dir / "shared.txt";
  WriteFile(replaced, "old\n");
  ASSERT_EQ(chown(replaced.c_str(), Alice, AliceGroup), 0);
  WriteFile(shared, "old\n");
  ASSERT_EQ(chown(shared.c_str(), Alice, AliceGroup), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0666), 0);
  fs::create_symlink("replaced.txt", dir / "link");
  const fs::path cache = CacheOf(dir, AsBob);
  const std::string said = InMountNamespace([&] {
    if (mount("none", "/proc", "tmpfs", MS_RDONLY, "size=4k") != 0)
      return std::string("skip: cannot hide /proc: ") + std::strerror(errno);
    if (access("/proc/self/fd", F_OK) == 0)
      return std::string("skip: /proc is still there");
    std::string failed;
    const auto check = [&](const char* what, const std::string& saved, const fs::path& file,
                         const char* content) {
      if (!saved.empty() || ReadFile(file) != content)
        failed += std::string(what) + ": " + saved + ReadFile(file) + "; ";
    };
    {
      AtomicFile file;
      if (file.Open((dir / "new.txt").string()) && file.Path().rfind("/proc/", 0) == 0)
        failed += "written through " + file.Path() + "; ";
    }
    check("a new file", SaveAs(AsRoot, dir / "new.txt", "new\n", cache), dir / "new.txt", "new\n");
    check("a replaced file", SaveAs(AsRoot, replaced, "new\n", cache), replaced, "new\n");
    check("through a link", SaveAs(AsRoot, dir / "link", "newer\n", cache), replaced, "newer\n");
    check("written into by another user", SaveAs(AsBob, shared, "new\n", cache), shared, "new\n");
    struct stat st;
    if (stat(replaced.c_str(), &st) != 0 || st.st_uid != Alice)
      failed += "the replaced file is not Alice's; ";
    if (Names(dir) != std::set<std::string>{ "new.txt", "replaced.txt", "shared.txt", "link",
                        cache.filename().string() })
      failed += "other files left; ";
    return failed;
  });
  if (IsSkip(said))
    GTEST_SKIP() << said;
  EXPECT_EQ(said, "");
  EXPECT_EQ(LeftInCache(cache), "");
}

// A save into the file on a disk that fills up refuses before the file changes, wherever the space
// runs out: at the new content, at the copy of the old one or at the room that the longer file
// needs. A write that fails after the file began to change (beyond the process's file size limit)
// puts the old content back. The old content is there byte for byte, and nothing else is left.
TEST_P(AtomicFileTest, FullDiskDuringASaveIntoTheFileKeepsItsOldContent)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const std::string old = RandomBytes(40 * 1024, 1), text = RandomBytes(64 * 1024, 2);
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  struct Case
  {
    const char* name;
    off_t free; // bytes, -1 for the file size limit on the folder's own disk
    std::string said;
  };
  const std::string copying = " (while its old content was copied to " + disk.string() + "/)";
  const Case cases[] = {
    { "no room for the new content", 32 * 1024, "not saved: No space left on device" },
    { "no room for the copy of the old content", 80 * 1024,
      "not saved: No space left on device" + copying },
    { "no room for the longer file", 112 * 1024, "not saved: No space left on device" },
    { "a write that fails half way", -1,
      "not saved: File too large (the old content was put back)" },
    { "room for all", 176 * 1024, "" },
  };
  {
    SmallDisk small(disk.string(), "256k");
    if (!small.Mounted())
      GTEST_SKIP() << small.WhyNot();
    for (const Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      const fs::path folder = c.free < 0 ? dir / "limit" : disk, target = folder / "volume.ruv";
      fs::create_directories(folder);
      for (const std::string& name : Names(folder))
        fs::remove(folder / name);
      ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
      WriteFile(target, old);
      ASSERT_EQ(chown(target.c_str(), Alice, AliceGroup), 0);
      ASSERT_EQ(chmod(target.c_str(), 0666), 0);
      if (c.free >= 0)
      {
        ASSERT_TRUE(small.FillLeaving(c.free));
      }
      const std::set<std::string> names = Names(folder);
      const ino_t inode = Inode(target);
      const fs::path cache = CacheOf(dir, AsBob);
      // The limit lies beyond the copy of the old content, short of the new one.
      const std::string said = SaveAs(AsBob, target, text, cache, {}, [&] {
        if (c.free < 0)
          LimitFileSize(old.size() + 8192, false);
      });
      EXPECT_EQ(said, c.said);
      EXPECT_TRUE(ReadFile(target) == (c.said.empty() ? text : old)) << "not byte for byte";
      EXPECT_EQ(Inode(target), inode);
      EXPECT_EQ(Names(folder), names);
      EXPECT_EQ(LeftInCache(cache), "");
    }
  }
}

// A save into the file that dies half way (here killed for going beyond its file size limit)
// leaves the old content in its copy: beside the file, or in the cache folder where the folder
// may not be written. A later save in that folder removes the temporary, not the copy.
TEST_P(AtomicFileTest, AfterACrashTheOldContentIsLeftInItsCopy)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const std::string old = RandomBytes(40 * 1024, 3), text = RandomBytes(64 * 1024, 4);
  for (const bool writable : { true, false })
  {
    SCOPED_TRACE(writable ? "beside the file" : "in the cache folder");
    const fs::path folder = dir / (writable ? "shared" : "closed"), target = folder / "volume.ruv";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), Alice, AliceGroup), 0);
    ASSERT_EQ(chmod(folder.c_str(), writable ? 0777 : 0755), 0);
    WriteFile(target, old);
    ASSERT_EQ(chown(target.c_str(), Alice, AliceGroup), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    const fs::path cache = CacheOf(dir, AsBob);
    const std::string said =
      SaveAs(AsBob, target, text, cache, {}, [&] { LimitFileSize(old.size() + 8192, true); });
    EXPECT_EQ(said, " (the child ended by signal " + std::to_string(SIGXFSZ) + ")");
    EXPECT_NE(ReadFile(target), old); // cut half way

    const fs::path place = writable ? folder : cache / "ruvex";
    const std::vector<std::string> copies = CopiesOf(place, "volume.ruv");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(ReadFile(place / copies[0]) == old) << "not byte for byte";
    std::size_t temporaries = 0;
    for (const std::string& name : Names(place))
      temporaries += name.rfind(".volume.ruv.", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0;
    EXPECT_EQ(temporaries, GetParam() ? 0u : 1u); // the named temporary of the new content
    EXPECT_EQ(SaveAs(AsBob, folder / "other.txt", "other\n", cache).empty(), writable);
    EXPECT_EQ(SaveAs(AsBob, target, text, cache), "");
    EXPECT_TRUE(ReadFile(target) == text);
    std::set<std::string> expected = { copies[0] };
    if (writable)
      expected.insert({ "volume.ruv", "other.txt" });
    EXPECT_EQ(Names(place), expected);
  }
}

namespace
{
// Steps left until the saving process kills itself: AtomicFile's steps of Commit and the test's
// own writes count alike, or only the steps of one name.
int StepsLeft = -1;
const char* CountedStep = nullptr;
void KillAtStep(const char* step)
{
  if ((!CountedStep || std::strcmp(step, CountedStep) == 0) && --StepsLeft == 0)
    raise(SIGKILL);
}

// Saves text over target as who in a child process that kills itself at step `killAt` (1 for the
// first) of those named `only`, or of all, counting each of `chunks` writes and each step of the
// commit; "" when the save ended, else what the child said, or that it was killed. environment is
// set in the child first (an empty value unsets a variable).
// Sets the environment variables (an empty value unsets one).
void SetEnvironment(const std::map<std::string, std::string>& environment)
{
  for (const auto& variable : environment)
    if (variable.second.empty())
      unsetenv(variable.first.c_str());
    else
      setenv(variable.first.c_str(), variable.second.c_str(), 1);
}

std::string SaveKilledAt(const Identity& who, const fs::path& target, const std::string& text,
  int chunks, int killAt, const std::map<std::string, std::string>& environment,
  const char* only = nullptr, const std::string& mark = std::string())
{
  return AsUser(who, [&] {
    SetEnvironment(environment);
    StepsLeft = killAt;
    CountedStep = only;
    AtomicFile::SetStepHook(KillAtStep);
    AtomicFile file;
    if (!file.Open(target.string()))
      return "not opened: " + file.Reason();
    const std::size_t chunk = (text.size() + chunks - 1) / chunks;
    for (std::size_t at = 0; at < text.size(); at += chunk)
    {
      if (!file.Write(text.data() + at, std::min(chunk, text.size() - at)))
        return "not written: " + file.Reason();
      KillAtStep("the test's write");
    }
    file.SetContentMark(mark);
    return file.Commit() ? std::string() : "not saved: " + file.Reason();
  });
}

const std::string Killed = " (the child ended by signal " + std::to_string(SIGKILL) + ")";

// Saves 3 MiB of new content over target as who, killed once its first MiB went into the file:
// the copy of the old content that the save left in folder; empty where it left none, or more.
fs::path CutSave(const Identity& who, const fs::path& target,
  const std::map<std::string, std::string>& environment, const fs::path& folder)
{
  EXPECT_EQ(
    SaveKilledAt(who, target, RandomBytes(3 << 20, 60), 12, 2, environment, "write"), Killed);
  const std::vector<std::string> copies = CopiesOf(folder, target.filename().string());
  EXPECT_EQ(copies.size(), 1u);
  return copies.size() == 1 ? folder / copies[0] : fs::path();
}

// The copies of target's old content that who is shown for the save known by mark, each followed
// by ";".
std::string KeptCopiesAs(const Identity& who, const fs::path& target,
  const std::map<std::string, std::string>& environment, const std::string& mark = std::string())
{
  return AsUser(who, [&] {
    SetEnvironment(environment);
    std::string said;
    for (const std::string& name : AtomicFile::KeptCopies(target.string(), mark))
      said += name + ";";
    return said;
  });
}
}

// A plain user's saves of its own file in its own folder replace it by rename: killed at any
// moment, while the new content is written or at any step of the commit, the file holds its old or
// its new content, whole, and no copy of it is left; a later save removes what temporaries the
// killed ones left.
TEST_P(AtomicFileTest, KilledSavesOfOnesOwnFileLeaveTheOldOrTheNewContent)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const fs::path folder = dir / "alice", target = folder / "volume.ruv";
  fs::create_directory(folder);
  ASSERT_EQ(chown(folder.c_str(), Alice, AliceGroup), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  std::string current = RandomBytes(3 << 20, 10);
  WriteFile(target, current);
  ASSERT_EQ(chown(target.c_str(), Alice, AliceGroup), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const fs::path cache = CacheOf(dir, AsAlice);
  const std::map<std::string, std::string> environment = { { "XDG_CACHE_HOME", cache.string() } };
  constexpr int Chunks = 12, Steps = Chunks + 12;

  std::mt19937 random(47);
  int kept = 0, replaced = 0;
  for (int save = 0; save < 20; ++save)
  {
    const int killAt = std::uniform_int_distribution<int>(1, Steps)(random);
    SCOPED_TRACE("save " + std::to_string(save) + ", killed at step " + std::to_string(killAt));
    const std::string next = RandomBytes(3 << 20, 100 + save);
    const ino_t before = Inode(target);
    const std::string said = SaveKilledAt(AsAlice, target, next, Chunks, killAt, environment);
    EXPECT_TRUE(said.empty() || said == Killed) << said;
    const std::string now = ReadFile(target);
    EXPECT_TRUE(now == current || now == next) << "neither the old nor the new content";
    if (now == next)
    {
      EXPECT_NE(Inode(target), before); // renamed, not written into
      current = next;
      ++replaced;
    }
    else
      ++kept;
    EXPECT_EQ(CopiesOf(folder, "volume.ruv"), std::vector<std::string>());
    EXPECT_EQ(LeftInCache(cache), "");
    for (const std::string& name : Names(folder))
      EXPECT_TRUE(name == "volume.ruv" ||
        (name.rfind(".volume.ruv.", 0) == 0 && name.compare(name.size() - 4, 4, ".tmp") == 0))
        << name;
  }
  // Killed at many moments: some before the new content was in place, some after.
  EXPECT_GT(kept, 0);
  EXPECT_GT(replaced, 0);
  EXPECT_EQ(SaveKilledAt(AsAlice, target, "whole\n", 1, -1, environment), "");
  EXPECT_EQ(ReadFile(target), "whole\n");
  EXPECT_EQ(Names(folder), std::set<std::string>{ "volume.ruv" });
}

// A colleague's save into the owner's file that is cut short leaves the old content in a copy that
// those who may read the file may read: the owner finds it, copies it back into the file, and the
// file stays the owner's, with its mode and ACL, for everyone as it was.
TEST_P(AtomicFileTest, OwnerTakesTheOldContentBackAfterAColleaguesSaveWasCut)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const fs::path folder = dir / "shared", target = folder / "volume.ruv";
  fs::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  const std::string old = RandomBytes(3 << 20, 20), text = RandomBytes(3 << 20, 21);
  WriteFile(target, old);
  ASSERT_EQ(chown(target.c_str(), Alice, AliceGroup), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const std::string acl = AclOf(0640, { { true, Bob, 6 }, { true, 4207, 0 }, { false, Lab, 4 } });
  if (setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  const auto access = AccessOf(target);
  if (IsSkip(access.begin()->second))
    GTEST_SKIP() << access.begin()->second;
  struct stat before;
  ASSERT_EQ(stat(target.c_str(), &before), 0);

  // Killed after the first MiB went into the file.
  const fs::path cache = CacheOf(dir, AsBob);
  EXPECT_EQ(SaveKilledAt(AsBob, target, text, 12, 2, { { "XDG_CACHE_HOME", cache.string() } }, "write"),
    Killed);
  const std::string mixed = ReadFile(target);
  EXPECT_TRUE(mixed != old && mixed != text) << "not cut";
  const std::vector<std::string> copies = CopiesOf(folder, "volume.ruv");
  ASSERT_EQ(copies.size(), 1u);
  const fs::path copy = folder / copies[0];
  EXPECT_TRUE(ReadFile(copy) == old) << "not byte for byte";

  // Who may read the file may read the copy, and nobody else.
  const auto readers = [](const std::map<std::string, std::string>& access) {
    std::set<std::string> who;
    for (const auto& a : access)
      if (a.second.find('r') != std::string::npos)
        who.insert(a.first);
    return who;
  };
  EXPECT_EQ(readers(AccessOf(copy)), readers(access));

  // The owner finds the copy and takes the old content back.
  EXPECT_EQ(AsUser(AsAlice, [&] {
    const std::vector<std::string> kept = AtomicFile::KeptCopies(target.string());
    if (kept != std::vector<std::string>{ copy.string() })
      return std::string("found ") + (kept.empty() ? "none" : kept[0]);
    const std::string command = "cp '" + copy.string() + "' '" + target.string() + "'";
    return std::system(command.c_str()) == 0 ? std::string() : "cp failed";
  }),
    "");
  EXPECT_TRUE(ReadFile(target) == old) << "not byte for byte";
  struct stat after;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, Alice);
  EXPECT_EQ(after.st_gid, AliceGroup);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(Attribute(target, "system.posix_acl_access"), acl);
  EXPECT_EQ(AccessOf(target), access);
}

// The copy of a file's old content may be read by those who may read the file, and by nobody
// that the default ACL of its folder names besides: that ACL, which the copy takes as it is made,
// goes before the copy is opened to the file's readers.
TEST_P(AtomicFileTest, CopyInAFolderWithADefaultAclOpensToTheFilesReadersAlone)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const fs::path folder = dir / "alice", target = folder / "volume.ruv";
  fs::create_directory(folder);
  Own(folder, Alice, AliceGroup, 0755);
  // A stranger that the folder's default ACL lets read and write what is made in it.
  const std::string folderAcl = AclOf(0755, { { true, 4207, 7 } });
  if (setxattr(
        folder.c_str(), "system.posix_acl_default", folderAcl.data(), folderAcl.size(), 0) != 0)
    GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  // Alice's file, which the stranger may not read; with a second name, it is written into.
  WriteFile(target, RandomBytes(3 << 20, 30));
  ASSERT_EQ(removexattr(target.c_str(), "system.posix_acl_access"), 0);
  Own(target, Alice, AliceGroup, 0640);
  fs::create_hard_link(target, folder / "second name.ruv");
  const auto access = AccessOf(target);
  if (IsSkip(access.begin()->second))
    GTEST_SKIP() << access.begin()->second;
  ASSERT_EQ(access.at("a stranger"), "");

  const fs::path copy =
    CutSave(AsAlice, target, { { "XDG_CACHE_HOME", CacheOf(dir, AsAlice).string() } }, folder);
  ASSERT_FALSE(copy.empty());
  const auto copyAccess = AccessOf(copy);
  for (const auto& probe : access)
    EXPECT_EQ(copyAccess.at(probe.first).find('r') != std::string::npos,
      probe.second.find('r') != std::string::npos)
      << probe.first;
}

// A copy of a file's old content records the file it is the copy of: in the cache folder and in
// the private temporary folder, where the copies of files of one name in any folder meet, only
// the copies that record this file are named as its own; one that records nothing is not.
TEST_P(AtomicFileTest, CopiesAwayFromTheFileAreNamedOnlyForTheirOwnFile)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const fs::path tmp = dir / "tmp", cache = CacheOf(dir, AsBob);
  fs::create_directories(tmp);
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  struct Place
  {
    const char* name;
    std::map<std::string, std::string> environment;
    fs::path folder; // where the copies go
  };
  const Place places[] = {
    { "the cache folder", { { "XDG_CACHE_HOME", cache.string() } }, cache / "ruvex" },
    { "the private temporary folder",
      { { "XDG_CACHE_HOME", "" }, { "HOME", "" }, { "TMPDIR", tmp.string() } },
      tmp / ("ruvex-" + std::to_string(Bob)) },
  };
  for (const Place& place : places)
  {
    SCOPED_TRACE(place.name);
    // Alice's files of one name in two folders that Bob may not write.
    const fs::path a = dir / place.name / "a" / "volume.ruv";
    const fs::path b = dir / place.name / "b" / "volume.ruv";
    for (const fs::path& target : { a, b })
    {
      fs::create_directories(target.parent_path());
      Own(target.parent_path(), Alice, AliceGroup, 0755);
      WriteFile(target, RandomBytes(3 << 20, 40));
      Own(target, Alice, AliceGroup, 0666);
    }
    const std::string copy = CutSave(AsBob, a, place.environment, place.folder).string();
    ASSERT_FALSE(copy.empty());
    const auto keptAsBob = [&](const fs::path& target) {
      return KeptCopiesAs(AsBob, target, place.environment);
    };
    EXPECT_EQ(keptAsBob(a), copy + ";");
    EXPECT_EQ(keptAsBob(b), "");
    // Without its record, it is nobody's.
    if (removexattr(copy.c_str(), "user.ruvex.copy-of") == 0)
    {
      EXPECT_EQ(keptAsBob(a), "");
    }
  }
}

// Beside the file, a copy counts only where its owner could have written the file: a copy that
// a stranger put there, however new and whatever it records, is not named. The private
// temporary folder counts only where it is this user's, closed to others.
TEST_P(AtomicFileTest, KeptCopiesAreThoseOfUsersWhoCouldHaveWrittenTheFile)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const fs::path folder = dir / "shared", target = folder / "volume.ruv";
  fs::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  WriteFile(target, RandomBytes(3 << 20, 50));
  Own(target, Alice, AliceGroup, 0644);
  const std::string acl = AclOf(0644, { { true, Bob, 6 } });
  if (setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  const std::string copy =
    CutSave(AsBob, target, { { "XDG_CACHE_HOME", CacheOf(dir, AsBob).string() } }, folder).string();
  ASSERT_FALSE(copy.empty());

  // A stranger's copy beside it, newer, recording the file as a save would.
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  const std::string record = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const auto plant = [&](const fs::path& at, uid_t owner) {
    WriteFile(at, "planted\n");
    Own(at, owner, owner, 0644);
    if (setxattr(at.c_str(), "user.ruvex.copy-of", record.data(), record.size(), 0) != 0)
      std::cout << "no user attributes here: " << std::strerror(errno) << "\n";
    const timespec later[2] = { { time(nullptr) + 3600, 0 }, { time(nullptr) + 3600, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), later, 0), 0);
  };
  plant(folder / ".volume.ruv.elsewhere.1.AAAAAAAAAAAA.old", 4207);
  EXPECT_EQ(KeptCopiesAs(AsAlice, target, {}), copy + ";");

  // A private temporary folder that is not Bob's own: what it holds is not named.
  const fs::path tmp = dir / "tmp", own = tmp / ("ruvex-" + std::to_string(Bob));
  const std::map<std::string, std::string> noCache = { { "XDG_CACHE_HOME", "" }, { "HOME", "" },
    { "TMPDIR", tmp.string() } };
  struct Case
  {
    const char* name;
    uid_t owner;
    mode_t mode;
  };
  for (const Case& c :
    { Case{ "Alice's, open to all", Alice, 0777 }, Case{ "Bob's, open to his group", Bob, 0750 } })
  {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp);
    fs::create_directories(own);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    ASSERT_EQ(chown(own.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(own.c_str(), c.mode), 0);
    plant(own / ".volume.ruv.elsewhere.2.BBBBBBBBBBBB.old", c.owner);
    EXPECT_EQ(KeptCopiesAs(AsBob, target, noCache), copy + ";");
    // Nor is another's folder called Bob's own where he has none yet.
    if (c.owner != Bob)
      EXPECT_EQ(AsUser(AsBob, [&] {
        SetEnvironment(noCache);
        return AtomicFile::PrivateFolderName();
      }),
        "");
  }
}

// The folders "ruvex-UID-XXXXXX" of tmp: where the private folder's name was taken.
std::vector<fs::path> FreshFolders(const fs::path& tmp, uid_t uid)
{
  std::vector<fs::path> found;
  const std::string prefix = "ruvex-" + std::to_string(uid) + "-";
  for (const std::string& name : Names(tmp))
    if (name.rfind(prefix, 0) == 0)
      found.push_back(tmp / name);
  return found;
}

// A user without a usable cache folder saves over a file that it may write in a folder that it
// may not: the new content and the copy of the old wait in a private folder of its own under
// $TMPDIR, "ruvex-UID", which it makes 0700, or keeps so where it is its own. Where that name is
// taken (another user's folder, a link), a folder of its own with a name nobody can foresee
// serves, and a save cut there names its copy.
TEST_P(AtomicFileTest, WithoutACacheFolderAPrivateTemporaryFolderServes)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const fs::path folder = dir / "closed", target = folder / "volume.ruv", tmp = dir / "tmp";
  fs::create_directories(folder);
  fs::create_directories(tmp);
  ASSERT_EQ(chown(folder.c_str(), Alice, AliceGroup), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  const fs::path own = tmp / ("ruvex-" + std::to_string(Bob));
  const std::map<std::string, std::string> noCache = { { "XDG_CACHE_HOME", "" }, { "HOME", "" },
    { "TMPDIR", tmp.string() } };
  const auto Made = [](const fs::path& at, uid_t owner, mode_t mode) {
    fs::create_directory(at);
    Own(at, owner, IdentityOf(owner).gid, mode);
  };
  struct Case
  {
    const char* name;
    std::function<void()> before; // makes what stands at the private folder's name
    bool taken;                   // a folder of another name serves
  };
  const Case cases[] = {
    { "made by the save", [] {}, false },
    { "made before, its own", [&] { Made(own, Bob, 0700); }, false },
    { "its own, that its group may read", [&] { Made(own, Bob, 0750); }, false },
    { "its own, that all may read", [&] { Made(own, Bob, 0755); }, false },
    { "another user's", [&] { Made(own, Alice, 0777); }, true },
    { "a link to a folder of its own", [&] {
       Made(tmp / "elsewhere", Bob, 0700);
       fs::create_directory_symlink("elsewhere", own);
     },
      true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    for (const std::string& name : Names(tmp))
      fs::remove_all(tmp / name);
    WriteFile(target, RandomBytes(3 << 20, 70));
    Own(target, Alice, AliceGroup, 0666);
    c.before();
    const std::set<std::string> there = Names(tmp);
    const ino_t inode = Inode(target);
    EXPECT_EQ(SaveKilledAt(AsBob, target, "new\n", 1, -1, noCache), "");
    EXPECT_EQ(ReadFile(target), "new\n");
    EXPECT_EQ(Inode(target), inode);
    EXPECT_EQ(Names(folder), std::set<std::string>{ "volume.ruv" });
    const std::vector<fs::path> fresh = FreshFolders(tmp, Bob);
    ASSERT_EQ(fresh.size(), c.taken ? 1u : 0u);
    const fs::path used = c.taken ? fresh[0] : own;
    struct stat st;
    ASSERT_EQ(lstat(used.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, Bob);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Names(used), std::set<std::string>());
    if (!c.taken)
      continue;
    // What stands at the name is left as it is.
    EXPECT_EQ(Names(tmp).size(), there.size() + 1);
    EXPECT_EQ(Names(own), std::set<std::string>());
    // A save cut there names its copy, and the next save takes the same folder.
    const fs::path copy = CutSave(AsBob, target, noCache, used);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(KeptCopiesAs(AsBob, target, noCache), copy.string() + ";");
    EXPECT_EQ(FreshFolders(tmp, Bob), fresh);
  }
}

// Saves text over target in a child process as who, held at the count-th step named step
// (none where null), waiting turnWaitMs at most for its turn.
std::unique_ptr<HeldSave> SaveHeld(const Identity& who, const fs::path& target,
  const std::string& text, const char* step, int count = 1, int turnWaitMs = 600000)
{
  return std::make_unique<HeldSave>(
    [=] {
      AtomicFile file;
      if (!file.Open(target.string()) || !file.Write(text.data(), text.size()))
        return "not saved: " + file.Reason();
      return file.Commit() ? std::string() : "not saved: " + file.Reason();
    },
    step, count, turnWaitMs, who.uid, who.gid, who.groups);
}

// Saves of one file take turns, whichever way each puts its content in place: while one is held
// where it writes into the file (after its first MiB) or renames over it, another save of the
// file, through the same name or another, is refused at once where it may not wait, and else
// waits and then completes, or is refused where the file it found was replaced meanwhile. The
// file holds the content of the last save that completed, whole, and no copy is left.
TEST_P(AtomicFileTest, SavesOfOneFileTakeTurns)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const Identity colleague = { Colleague, Colleague, {} };
  const std::string replaced =
    "not saved: another file was put in its place (while the new content was written; left as it is)";
  struct Case
  {
    const char* name;
    const Identity* first;
    const char* heldAt; // the first save, held at its second such step
    int count;
    const Identity* second;
    bool secondName;         // the second save goes through another name of the file
    std::string afterWaiting; // what the second says after waiting its turn
  };
  const Case cases[] = {
    { "two saves into the file", &AsBob, "write", 2, &colleague, false, "" },
    { "two saves into the file through two names", &AsAlice, "write", 2, &AsAlice, true, "" },
    { "a renaming save over a save into the file", &AsBob, "write", 2, &AsAlice, false, "" },
    { "a save into the file over a renaming save", &AsAlice, "exchange", 1, &AsBob, false, replaced },
  };
  int row = 0;
  for (const Case& c : cases)
    for (const bool waits : { false, true })
    {
      SCOPED_TRACE(std::string(c.name) + (waits ? ", waiting its turn" : ", refused at once"));
      const fs::path folder = dir / std::to_string(++row), target = folder / "volume.ruv";
      const fs::path second = folder / "second name.ruv";
      fs::create_directory(folder);
      Own(folder, Alice, AliceGroup, 01777);
      WriteFile(target, RandomBytes(3 << 20, 80));
      Own(target, Alice, AliceGroup, 0666);
      std::set<std::string> names = { "volume.ruv" };
      if (c.secondName)
      {
        fs::create_hard_link(target, second);
        names.insert("second name.ruv");
      }
      const std::string first = RandomBytes(3 << 20, 81), next = RandomBytes(3 << 20, 82);
      auto held = SaveHeld(*c.first, target, first, c.heldAt, c.count);
      ASSERT_TRUE(held->Reached()) << held->Outcome();
      const fs::path other = c.secondName ? second : target;
      std::string said;
      if (!waits)
        said = SaveHeld(*c.second, other, next, nullptr, 1, 0)->Outcome();
      else
      {
        auto waiting = SaveHeld(*c.second, other, next, "wait for the turn");
        ASSERT_TRUE(waiting->Reached()) << waiting->Outcome();
        EXPECT_EQ(held->Outcome(), "");
        said = waiting->Outcome();
      }
      EXPECT_EQ(held->Outcome(), "");
      EXPECT_EQ(said, waits ? c.afterWaiting : "not saved: another save of it is under way");
      EXPECT_TRUE(ReadFile(target) == (said.empty() ? next : first)) << "not the last saved, whole";
      EXPECT_EQ(Names(folder), names);
    }
}

// A copy that an earlier save left where it completed, or where it was killed before it began to
// write the file, is never named for a file that a later save cut short; a completed save removes
// such copies. The copy of a save that was cut while it wrote is named for the file that it cut,
// and stays.
TEST_P(AtomicFileTest, StaleCopiesAreNotNamedAndGo)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const fs::path folder = dir / "shared", target = folder / "volume.ruv";
  fs::create_directory(folder);
  Own(folder, Alice, AliceGroup, 01777);
  WriteFile(target, RandomBytes(3 << 20, 90));
  // Bob's group may read and write it, the colleague only write: its saves keep no copy.
  Own(target, Alice, BobGroup, 0662);
  const Identity writeOnly = { Colleague, Colleague, {} };
  const auto save = [&](const Identity& who, const char* killedAt, int count, const char* mark) {
    return SaveKilledAt(who, target, RandomBytes(3 << 20, mark[0]), 12, count, {}, killedAt, mark);
  };
  const auto kept = [&](const char* mark) { return KeptCopiesAs(AsAlice, target, {}, mark); };

  EXPECT_EQ(save(AsBob, "remove the copy", 1, "A1"), Killed);
  EXPECT_EQ(save(AsBob, "reserve", 1, "B2"), Killed);
  const std::vector<std::string> stale = CopiesOf(folder, "volume.ruv");
  EXPECT_EQ(stale.size(), 2u);
  EXPECT_EQ(save(writeOnly, "write", 2, "C3"), Killed);
  EXPECT_EQ(kept("C3"), "");
  EXPECT_EQ(kept("A1"), "");
  EXPECT_EQ(kept("B2"), "");
  EXPECT_EQ(save(AsBob, "write", 2, "D4"), Killed);
  std::vector<std::string> copies = CopiesOf(folder, "volume.ruv");
  ASSERT_EQ(copies.size(), 3u);
  copies.erase(std::remove_if(copies.begin(), copies.end(),
                 [&](const std::string& n) { return std::count(stale.begin(), stale.end(), n) > 0; }),
    copies.end());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(kept("D4"), (folder / copies[0]).string() + ";");
  EXPECT_EQ(kept("C3"), "");

  EXPECT_EQ(save(AsBob, "none", -1, "E5"), "");
  EXPECT_EQ(CopiesOf(folder, "volume.ruv"), copies);
}

// A new file in a folder that the user may not write: the reason names the folder.
TEST_P(AtomicFileTest, NewFileInAClosedFolderNamesTheFolder)
{
  SKIP_UNLESS_OTHER_USERS(dir);
  const fs::path folder = dir / "Alice's folder";
  fs::create_directories(folder);
  ASSERT_EQ(chown(folder.c_str(), Alice, AliceGroup), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(SaveAs(AsBob, folder / "volume.ruv", "new\n", CacheOf(dir, AsBob)),
    "not saved: Permission denied (the folder " + folder.string() + " may not be written)");
  EXPECT_EQ(Names(folder), std::set<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicFileTest, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Named"; });
