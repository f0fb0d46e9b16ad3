// AtomicFile: a file is put in place whole or not at all, with unnamed and with named temporaries.
#include "AtomicFileFixture.h"
#include "WriteFailures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
// fs.protected_symlinks set to 1 while it lives, as it was after.
class ProtectedSymlinks
{
public:
  ProtectedSymlinks()
  {
    std::ifstream in(Setting);
    if (!(in >> m_old))
      m_whyNot = "cannot read " + std::string(Setting);
    else if (!Set("1"))
      m_whyNot = "cannot write " + std::string(Setting) + ": " + std::strerror(errno);
  }
  ~ProtectedSymlinks()
  {
    if (m_whyNot.empty())
      Set(m_old);
  }
  const std::string& WhyNot() const { return m_whyNot; }

private:
  static constexpr const char* Setting = "/proc/sys/fs/protected_symlinks";
  static bool Set(const std::string& value)
  {
    const int fd = open(Setting, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, value.data(), value.size()) ==
      static_cast<ssize_t>(value.size());
    if (fd >= 0)
      close(fd);
    return ok;
  }
  std::string m_old;
  std::string m_whyNot;
};

bool IsUtf8(const std::string& text)
{
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  std::string in = text;
  std::string out(4 * in.size() + 4, '\0');
  char* inp = &in[0];
  char* outp = &out[0];
  std::size_t inLeft = in.size(), outLeft = out.size();
  const bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  return ok && inLeft == 0;
}

mode_t Umask()
{
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}
}

TEST_P(AtomicFileTest, PutsTheWholeFileInPlace)
{
  // A new file appears under its name only at the commit.
  const fs::path target = dir / "plot.txt";
  AtomicFile file;
  ASSERT_TRUE(file.Open(target.string())) << file.Reason();
  ASSERT_TRUE(file.Write("first\n", 6));
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(file.Commit()) << file.Reason();
  EXPECT_EQ(ReadFile(target), "first\n");

  // An existing file keeps its content until the commit, and its permissions after it.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(file.Open(target.string()));
  ASSERT_TRUE(file.Write("second, longer\n", 15));
  EXPECT_EQ(ReadFile(target), "first\n");
  ASSERT_TRUE(file.Commit()) << file.Reason();
  EXPECT_EQ(ReadFile(target), "second, longer\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Another library writes the file itself through Path().
  ASSERT_TRUE(file.Open(target.string()));
  std::FILE* other = std::fopen(file.Path().c_str(), "wb");
  ASSERT_NE(other, nullptr) << file.Path();
  std::fputs("third\n", other);
  ASSERT_EQ(std::fclose(other), 0);
  ASSERT_TRUE(file.Commit()) << file.Reason();
  EXPECT_EQ(ReadFile(target), "third\n");

  // Links are followed to the file they point to, existing or not; the links stay.
  fs::create_symlink("plot.txt", dir / "link");
  fs::create_symlink("link", dir / "link to link");
  fs::create_symlink("made.txt", dir / "dangling");
  ASSERT_TRUE(file.Open((dir / "link to link").string()));
  EXPECT_EQ(file.Target(), (dir / "plot.txt").string());
  ASSERT_TRUE(file.Write("fourth\n", 7) && file.Commit()) << file.Reason();
  ASSERT_TRUE(file.Open((dir / "dangling").string()));
  EXPECT_FALSE(fs::exists(dir / "made.txt"));
  ASSERT_TRUE(file.Write("made\n", 5) && file.Commit()) << file.Reason();
  EXPECT_TRUE(fs::is_symlink(dir / "link") && fs::is_symlink(dir / "link to link") &&
    fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(ReadFile(target), "fourth\n");
  EXPECT_EQ(ReadFile(dir / "made.txt"), "made\n");

  // Nothing else is left in the folder.
  EXPECT_EQ(Names(dir),
    (std::set<std::string>{ "plot.txt", "link", "link to link", "dangling", "made.txt" }));
}

TEST_P(AtomicFileTest, FailuresLeaveTheTargetAsItWas)
{
  const fs::path target = dir / "keep.txt";
  WriteFile(target, "old content\n");
  fs::create_directory(dir / "folder");
  const std::string text(100000, 'n');

  enum Failure { None, DiskFillingUp };
  struct Case
  {
    const char* name;
    fs::path target;
    Failure failure;
    int error; // of Open when it is not 0 and there is no failure, else of Write and Commit
  };
  const Case cases[] = {
    { "disk filling up", target, DiskFillingUp, EFBIG },
    { "a folder of that name", dir / "folder", None, EISDIR },
    { "a folder that does not exist", dir / "absent" / "keep.txt", None, ENOENT },
    { "never committed", target, None, 0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    {
      AtomicFile file;
      const bool opened = file.Open(c.target.string());
      ASSERT_EQ(opened, c.failure != None || c.error == 0) << file.Reason();
      if (opened)
      {
        bool written;
        {
          FileSizeLimit limit(c.failure == DiskFillingUp ? 4096 : RLIM_INFINITY);
          written = file.Write(text.data(), text.size());
        }
        EXPECT_EQ(written, c.failure == None);
        if (c.failure != None)
        {
          EXPECT_FALSE(file.Commit());
          EXPECT_FALSE(file.Commit()); // and stays refused
        }
      }
      EXPECT_EQ(file.Error(), c.error) << file.Reason();
    }
    EXPECT_EQ(ReadFile(target), "old content\n");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(Names(dir), (std::set<std::string>{ "keep.txt", "folder" }));
  }
}

// A real file system that is full: skipped where a small one cannot be mounted.
TEST_P(AtomicFileTest, FullFileSystemKeepsTheOldFile)
{
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  SmallDisk small(disk.string());
  if (!small.Mounted())
    GTEST_SKIP() << small.WhyNot();
  const fs::path target = disk / "keep.txt";
  WriteFile(target, "old content\n");
  ASSERT_TRUE(small.Fill());

  const std::string text(10000, 'n');
  AtomicFile file;
  ASSERT_TRUE(file.Open(target.string())) << file.Reason();
  EXPECT_FALSE(file.Write(text.data(), text.size()));
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(file.Reason(), "No space left on device");
  EXPECT_EQ(ReadFile(target), "old content\n");
  EXPECT_EQ(Names(disk), (std::set<std::string>{ "keep.txt", "filler" }));

  // With room again, the same file is replaced whole.
  fs::remove(disk / "filler");
  ASSERT_TRUE(file.Open(target.string()) && file.Write(text.data(), text.size()) && file.Commit())
    << file.Reason();
  EXPECT_EQ(ReadFile(target), text);
  EXPECT_EQ(Names(disk), std::set<std::string>{ "keep.txt" });
}

// Named temporaries left by processes that are gone are removed by the next file opened in their
// folder; those of running processes, of other hosts, and every name that this program does not
// make exactly so (a user's own file that only looks like one, a copy of old content kept after a
// crash, a file with a second name) are kept.
TEST_P(AtomicFileTest, StaleTemporariesOfGoneProcessesAreRemoved)
{
  // The name the program gives a temporary of "x.ruv", with this process's id.
  std::string own;
  {
    AtomicFile::UseUnnamedTemporaries(false);
    AtomicFile file;
    ASSERT_TRUE(file.Open((dir / "x.ruv").string()));
    ASSERT_EQ(Names(dir).size(), 1u);
    own = *Names(dir).begin();
    AtomicFile::UseUnnamedTemporaries(GetParam());
  }
  ASSERT_TRUE(Names(dir).empty());
  const std::string pid = "." + std::to_string(getpid()) + ".";
  const std::string::size_type at = own.rfind(pid);
  ASSERT_NE(at, std::string::npos) << own;
  const std::string host = own.substr(7, at - 7); // after ".x.ruv."
  const pid_t gone = GonePid();
  auto named = [&](const std::string& base, const std::string& h, pid_t p,
                 const std::string& last = "Ab3dEf9hIjK0", const std::string& suffix = ".tmp") {
    return "." + base + "." + h + "." + std::to_string(p) + "." + last + suffix;
  };

  const std::string removed[] = { named("x.ruv", host, gone), named("other file.txt", host, gone) };
  const std::string kept[] = {
    named("x.ruv", host, getppid()),       // a process that runs
    named("x.ruv", host + "-other", gone), // another host's
    "." + std::to_string(gone) + ".Ab3dEf9hIjK0.tmp", // no name of a file
    "x.ruv." + host + "." + std::to_string(gone) + ".Ab3dEf9hIjK0.tmp", // not hidden
    named("x.ruv", host, gone, "Ab3dEf9hIjK0", ".txt"),
    named("notes", host, gone, "backup"),         // a user's own file
    named("x.ruv", host, gone, "1"),              // a counter, not random letters
    named("x.ruv", host, gone, "Ab3dEf9hIjK-"),   // not only letters
    named("x.ruv", host, gone, "Ab3dEf9hIjK01"),  // one letter too many
    named("x.ruv", host, gone, "Ab3dEf9hIjK0", ".old"), // old content kept after a crash
    named("linked.ruv", host, gone),              // a file with a second name
    "second name",
  };
  for (const std::string& name : removed)
    WriteFile(dir / name, "left");
  for (const std::string& name : kept)
    if (name != "second name")
      WriteFile(dir / name, "left");
  fs::create_hard_link(dir / named("linked.ruv", host, gone), dir / "second name");
  const std::string folderName = named("y.ruv", host, gone);
  fs::create_directory(dir / folderName);

  AtomicFile file;
  ASSERT_TRUE(file.Open((dir / "y.ruv").string()));
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(folderName);
  std::set<std::string> names = Names(dir);
  if (!GetParam())
  {
    EXPECT_EQ(names.erase(OwnTemporary(dir, "y.ruv")), 1u); // its own temporary
  }
  EXPECT_EQ(names, expected);
}

// A link is followed only where the kernel follows it for this user: with fs.protected_symlinks,
// not another user's link in a sticky folder that anyone may write, which a plain write through
// it is refused; this user's own link there still is.
TEST_P(AtomicFileTest, LinksAreFollowedOnlyWhereTheKernelFollowsThem)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to set fs.protected_symlinks and to plant links as another user";
  ProtectedSymlinks protect;
  if (!protect.WhyNot().empty())
    GTEST_SKIP() << protect.WhyNot();
  const fs::path sticky = dir / "sticky", victim = dir / "victim";
  fs::create_directories(sticky);
  fs::create_directories(victim);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  WriteFile(victim / "notes.txt", "notes\n");

  struct Case
  {
    const char* name;
    bool planted; // by another user
    const char* end;
    bool followed;
  };
  const Case cases[] = {
    { "another user's link to a file", true, "notes.txt", false },
    { "another user's link to no file yet", true, "new.txt", false },
    { "this user's own link to a file in another folder", false, "notes.txt", true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const fs::path link = sticky / "shot.png", end = victim / c.end;
    fs::remove(link);
    if (c.planted)
    {
      const std::string said = AsNobody([&] {
        return symlink(end.c_str(), link.c_str()) == 0 ? std::string()
                                                       : std::string("skip: ") + std::strerror(errno);
      });
      if (said.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << "cannot plant a link as nobody: " << said;
      ASSERT_EQ(said, "");
      // The kernel's own verdict on a plain write through it.
      const int fd = open(link.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0)
      {
        close(fd);
        fs::remove(end);
        GTEST_SKIP() << "the kernel follows another user's link in a sticky folder here";
      }
      ASSERT_EQ(errno, EACCES);
    }
    else
      fs::create_symlink(end, link);

    AtomicFile file;
    const bool opened = file.Open(link.string());
    EXPECT_EQ(opened, c.followed) << file.Reason();
    if (opened)
      EXPECT_TRUE(file.Write("shot\n", 5) && file.Commit()) << file.Reason();
    else
    {
      EXPECT_EQ(file.Error(), EACCES);
      EXPECT_EQ(file.Reason(), "Permission denied");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(victim / "notes.txt"), c.followed ? "shot\n" : "notes\n");
    EXPECT_EQ(Names(victim), std::set<std::string>{ "notes.txt" });
    EXPECT_EQ(Names(sticky), std::set<std::string>{ "shot.png" });
    WriteFile(victim / "notes.txt", "notes\n");
  }
}

// A live save in another PID namespace holds the temporary that it writes, under a process id
// that does not run here: it is kept; so is a file of that shape that another user owns.
TEST_P(AtomicFileTest, TemporariesOfLiveWritersAndOtherUsersAreKept)
{
  std::string host;
  {
    AtomicFile::UseUnnamedTemporaries(false);
    AtomicFile file;
    ASSERT_TRUE(file.Open((dir / "x.ruv").string()));
    const std::string own = OwnTemporary(dir, "x.ruv");
    const std::string pid = "." + std::to_string(getpid()) + ".";
    host = own.substr(7, own.rfind(pid) - 7); // after ".x.ruv."
    AtomicFile::UseUnnamedTemporaries(GetParam());
  }
  auto named = [&](pid_t p) {
    return ".x.ruv." + host + "." + std::to_string(p) + ".Ab3dEf9hIjK0.tmp";
  };
  const std::string live = named(GonePid()), dead = named(GonePid());

  // The writer, in a child whose temporary is renamed to a process id that does not run here.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0)
  {
    close(ready[0]);
    close(done[1]);
    AtomicFile::UseUnnamedTemporaries(false);
    AtomicFile file;
    const bool held = file.Open((dir / "x.ruv").string()) &&
      rename((dir / OwnTemporary(dir, "x.ruv")).c_str(), (dir / live).c_str()) == 0;
    (void)!write(ready[1], held ? "y" : "n", 1);
    char c;
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char c = 0;
  const bool held = read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);

  std::set<std::string> kept = { live };
  WriteFile(dir / dead, "left");
  if (geteuid() == 0)
  {
    const std::string others = named(GonePid());
    WriteFile(dir / others, "left");
    EXPECT_EQ(chown((dir / others).c_str(), Nobody, Nobody), 0);
    kept.insert(others);
  }
  else
    std::cout << "another user's file is left out: that needs root\n";
  {
    AtomicFile file;
    EXPECT_TRUE(held);
    EXPECT_TRUE(file.Open((dir / "y.ruv").string())) << file.Reason();
    std::set<std::string> names = Names(dir);
    if (!GetParam())
    {
      EXPECT_EQ(names.erase(OwnTemporary(dir, "y.ruv")), 1u);
    }
    EXPECT_EQ(names, kept);
  }
  close(done[1]);
  waitpid(writer, nullptr, 0);
}

// A named temporary of a long name keeps whole UTF-8 characters, whatever the file system makes of
// a name that is not.
TEST_P(AtomicFileTest, LongNamesAreCutBetweenCharacters)
{
  if (GetParam())
    GTEST_SKIP() << "a matter of named temporaries";
  const fs::path target =
    dir / "scan12_образец_кварца_при_комнатной_температуре_длинная_съёмка.ruv";
  AtomicFile file;
  ASSERT_TRUE(file.Open(target.string())) << file.Reason();
  ASSERT_EQ(Names(dir).size(), 1u);
  const std::string name = *Names(dir).begin();
  EXPECT_TRUE(IsUtf8(name)) << name;
  EXPECT_LE(name.size(), 255u);
  ASSERT_TRUE(file.Write("volume\n", 7) && file.Commit()) << file.Reason();
  EXPECT_EQ(ReadFile(target), "volume\n");
  EXPECT_EQ(Names(dir), std::set<std::string>{ target.filename().string() });
}

// What is not a regular file is never replaced: the reason says what it is.
TEST_P(AtomicFileTest, RefusesWhatIsNotARegularFile)
{
  struct Case
  {
    const char* name;
    mode_t kind;
    bool throughLink;
    const char* reason;
  };
  const Case cases[] = {
    { "folder", S_IFDIR, false, "a folder, not a file" },
    { "FIFO", S_IFIFO, false, "a FIFO (named pipe), not a regular file" },
    { "link to a FIFO", S_IFIFO, true, "a FIFO (named pipe), not a regular file" },
    { "socket", S_IFSOCK, false, "a socket, not a regular file" },
    { "character device", S_IFCHR, false, "a device, not a regular file" },
    { "block device", S_IFBLK, false, "a device, not a regular file" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path thing = dir / "thing", target = c.throughLink ? dir / "link" : thing;
    // A device node of its own, never opened: the system's devices are not touched.
    const int made = c.kind == S_IFDIR
      ? mkdir(thing.c_str(), 0755)
      : mknod(thing.c_str(), c.kind | 0644, makedev(1, 3));
    if (made != 0)
    {
      std::cout << c.name << " left out: " << std::strerror(errno) << "\n";
      continue;
    }
    if (c.throughLink)
      fs::create_symlink("thing", target);
    const std::set<std::string> before = Names(dir);

    AtomicFile file;
    EXPECT_FALSE(file.Open(target.string()));
    EXPECT_NE(file.Error(), 0);
    EXPECT_EQ(file.Reason(), c.reason);
    file.Discard();
    struct stat st;
    ASSERT_EQ(lstat(thing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    EXPECT_EQ(Names(dir), before);
  }
}

// A file that this user may not write is refused as a plain open for writing would refuse it,
// through a link too; one that it may write is replaced. The kernel's verdict on a plain open is
// the rule, so root, which may write any file, replaces it.
TEST_P(AtomicFileTest, ReadOnlyFileIsRefusedAsAPlainOpenWould)
{
  const auto check = [&]() -> std::string {
    std::string failed;
    const fs::path target = dir / "kept.txt", link = dir / "link";
    for (const mode_t mode : { 0444, 0644 })
      for (const bool throughLink : { false, true })
      {
        char text[40];
        std::snprintf(text, sizeof text, "%04o%s: ", mode, throughLink ? " through a link" : "");
        const std::string row = text;
        std::error_code ignored;
        fs::remove(target, ignored);
        fs::remove(link, ignored);
        WriteFile(target, "old\n");
        if (chmod(target.c_str(), mode) != 0 || (throughLink && symlink("kept.txt", link.c_str())))
          return "skip: cannot make the files: " + std::string(std::strerror(errno));
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        const int kernel = fd >= 0 ? 0 : errno;
        if (fd >= 0)
          close(fd);
        AtomicFile file;
        const bool opened = file.Open((throughLink ? link : target).string());
        if (opened != (kernel == 0))
          failed += row + std::string(opened ? "opened" : "refused") + ", a plain open " +
            (kernel ? "refused" : "opened") + "; ";
        else if (!opened && (file.Error() != kernel || file.Reason() != "Permission denied"))
          failed += row + "refused with " + file.Reason() + "; ";
        else if (opened && !(file.Write("new\n", 4) && file.Commit()))
          failed += row + "not replaced: " + file.Reason() + "; ";
        struct stat st;
        if (stat(target.c_str(), &st) != 0 || (st.st_mode & 07777) != mode ||
          ReadFile(target) != (opened ? "new\n" : "old\n"))
          failed += row + "the file changed; ";
      }
    return failed;
  };
  if (geteuid() == 0)
  {
    ASSERT_EQ(chown(dir.c_str(), Nobody, Nobody), 0);
    const std::string said = AsNobody(check);
    if (said.rfind("skip: ", 0) == 0)
      GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
    ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
  }
  EXPECT_EQ(check(), "");
}

// The new content is never readable by more users than the file it replaces, even before the
// commit; a replaced file keeps its mode, a new one gets the usual 0666 less the umask.
TEST_P(AtomicFileTest, TemporaryHasTheModeOfTheFileItReplaces)
{
  const mode_t fresh = 0666 & ~Umask();
  struct Case
  {
    const char* name;
    int mode; // of the file replaced, -1 for none
    mode_t final;
  };
  const Case cases[] = {
    { "new file", -1, fresh },
    { "owner only", 0600, 0600 },
    { "group may read", 0640, 0640 },
  };
  const fs::path target = dir / "volume.ruv";
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    if (c.mode >= 0)
    {
      WriteFile(target, "old\n");
      ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.mode)), 0);
    }
    AtomicFile file;
    ASSERT_TRUE(file.Open(target.string())) << file.Reason();
    struct stat st;
    ASSERT_EQ(stat(file.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~c.final, 0u) << std::oct << (st.st_mode & 0777);
    ASSERT_TRUE(file.Write("new\n", 4) && file.Commit()) << file.Reason();
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.final) << std::oct << (st.st_mode & 07777);
  }
}

// A folder renamed between Open and Commit, with a link to another folder put in its place (as
// anyone may in a folder that anyone may write), does not move the save: it goes to the folder
// opened, also when another library writes the file through Path() meanwhile.
TEST_P(AtomicFileTest, SaveStaysInTheFolderItOpened)
{
  const fs::path shared = dir / "shared", victim = dir / "victim";
  fs::create_directories(shared / "sub");
  fs::create_directories(victim);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(victim.c_str(), 0700), 0);
  WriteFile(shared / "sub" / "plot.bmp", "old\n");
  WriteFile(victim / "plot.bmp", "private\n");
  ASSERT_EQ(chmod((victim / "plot.bmp").c_str(), 0600), 0);

  AtomicFile file;
  ASSERT_TRUE(file.Open((shared / "sub" / "plot.bmp").string())) << file.Reason();
  fs::rename(shared / "sub", shared / "moved");
  fs::create_directory_symlink(victim, shared / "sub");
  std::FILE* other = std::fopen(file.Path().c_str(), "wb");
  ASSERT_NE(other, nullptr) << file.Path();
  std::fputs("new\n", other);
  ASSERT_EQ(std::fclose(other), 0);
  ASSERT_TRUE(file.Commit()) << file.Reason();

  EXPECT_EQ(ReadFile(victim / "plot.bmp"), "private\n");
  EXPECT_EQ(fs::status(victim / "plot.bmp").permissions() & fs::perms::all,
    fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Names(victim), std::set<std::string>{ "plot.bmp" });
  EXPECT_EQ(ReadFile(shared / "moved" / "plot.bmp"), "new\n");
  EXPECT_EQ(Names(shared / "moved"), std::set<std::string>{ "plot.bmp" });
}

// Another user who sees the name of one temporary and plants links under the names that would
// follow it does not block the saves in that folder, nor gets them written elsewhere.
TEST_P(AtomicFileTest, PlantedNamesDoNotBlockASave)
{
  const fs::path target = dir / "plot.bmp", elsewhere = dir / "elsewhere.txt";
  WriteFile(target, "old\n");
  WriteFile(elsewhere, "keep\n");
  std::string seen;
  {
    AtomicFile::UseUnnamedTemporaries(false);
    AtomicFile file;
    ASSERT_TRUE(file.Open(target.string())) << file.Reason();
    seen = OwnTemporary(dir, "plot.bmp");
    AtomicFile::UseUnnamedTemporaries(GetParam());
  }
  ASSERT_FALSE(seen.empty());
  // ".plot.bmp.host.pid.last.tmp": the next 200 names, last read as a counter.
  const std::string stem = seen.substr(0, seen.size() - 4);
  const std::string prefix = stem.substr(0, stem.rfind('.') + 1);
  const std::string last = stem.substr(prefix.size());
  const bool counter = !last.empty() && last.size() < 10 &&
    last.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long next = counter ? std::stoul(last) + 1 : 0;
  std::set<std::string> planted;
  for (unsigned long n = next; n < next + 200; ++n)
  {
    const std::string name = prefix + std::to_string(n) + ".tmp";
    fs::create_symlink(elsewhere, dir / name);
    planted.insert(name);
  }

  AtomicFile file;
  ASSERT_TRUE(file.Open(target.string())) << file.Reason();
  ASSERT_TRUE(file.Write("new\n", 4) && file.Commit()) << file.Reason();
  EXPECT_EQ(ReadFile(target), "new\n");
  EXPECT_EQ(ReadFile(elsewhere), "keep\n");
  std::set<std::string> names = Names(dir);
  for (const std::string& name : planted)
    names.erase(name);
  EXPECT_EQ(names, (std::set<std::string>{ "plot.bmp", "elsewhere.txt" }));
}

namespace
{
// Removes a folder and all in it by descriptors, whatever the length of its path.
void RemoveTree(int parent, const std::string& name)
{
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (DIR* d = fd >= 0 ? fdopendir(fd) : nullptr)
  {
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    for (const std::string& n : names)
    {
      struct stat st;
      if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(fd, n);
      else
        unlinkat(fd, n.c_str(), 0);
    }
    closedir(d);
  }
  else if (fd >= 0)
    close(fd);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The working folder set to a new folder more than 5000 bytes below folder while it lives, and
// removed after.
class DeepWorkingFolder
{
public:
  explicit DeepWorkingFolder(const fs::path& folder)
    : m_top(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    , m_home(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC))
  {
    RemoveTree(m_top, "deep");
    int at = m_top;
    std::string name = "deep";
    for (int level = 0; level < 21 && at >= 0; ++level)
    {
      const int next = mkdirat(at, name.c_str(), 0755) == 0
        ? openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
        : -1;
      if (at != m_top)
        close(at);
      at = next;
      name.assign(250, static_cast<char>('a' + level));
    }
    m_in = at >= 0 && m_home >= 0 && fchdir(at) == 0;
    if (at >= 0)
      close(at);
  }
  ~DeepWorkingFolder()
  {
    if (m_home >= 0)
      (void)!fchdir(m_home);
    RemoveTree(m_top, "deep");
    close(m_top);
    if (m_home >= 0)
      close(m_home);
  }
  DeepWorkingFolder(const DeepWorkingFolder&) = delete;
  DeepWorkingFolder& operator=(const DeepWorkingFolder&) = delete;
  bool In() const { return m_in; }

private:
  int m_top;
  int m_home;
  bool m_in = false;
};

std::string ReadAt(const char* name)
{
  std::string text;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  char buffer[256];
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  if (fd >= 0)
    close(fd);
  return text;
}
}

// From a working folder whose path is longer than the kernel gives out, a save by a relative
// name, also through a link and through one to no file yet, goes where a plain write would and
// leaves nothing else.
TEST_P(AtomicFileTest, SavesFromAWorkingFolderDeeperThanThePathLimit)
{
  DeepWorkingFolder deep(dir);
  ASSERT_TRUE(deep.In()) << std::strerror(errno);
  WriteFile("kept.txt", "old\n");
  ASSERT_EQ(symlink("kept.txt", "link"), 0);
  ASSERT_EQ(symlink("made.txt", "dangling"), 0);
  struct Case
  {
    const char* target;
    const char* file;
  };
  for (const Case& c : { Case{ "plain.txt", "plain.txt" }, Case{ "link", "kept.txt" },
         Case{ "dangling", "made.txt" } })
  {
    SCOPED_TRACE(c.target);
    AtomicFile file;
    EXPECT_TRUE(file.Open(c.target) && file.Write("new\n", 4) && file.Commit()) << file.Reason();
    EXPECT_EQ(file.Target(), c.file);
    EXPECT_EQ(ReadAt(c.file), "new\n");
  }
  EXPECT_EQ(Names("."),
    (std::set<std::string>{ "plain.txt", "kept.txt", "link", "made.txt", "dangling" }));
}

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicFileTest, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Named"; });
