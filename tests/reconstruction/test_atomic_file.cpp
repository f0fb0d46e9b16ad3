// AtomicFile: a file is put in place whole or not at all, with unnamed and with named temporaries.
#include "AtomicFile.h"
#include "WriteFailures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
std::string ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::set<std::string> Names(const fs::path& dir)
{
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Runs the test once with unnamed temporaries, where the file system has them, and once with
// named ones, in a fresh folder each time.
class AtomicFileTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    AtomicFile::UseUnnamedTemporaries(GetParam());
    const char* root = std::getenv("RUVEX_TEST_DATA");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir = fs::path(root ? root : fs::temp_directory_path().string()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { AtomicFile::UseUnnamedTemporaries(true); }

  fs::path dir;
};

// A process id that no process has: that of a child that has ended.
pid_t GonePid()
{
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  return child;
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
// folder; those of running processes, of other hosts and other files' names are kept.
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
  const std::string host = own.substr(6, at - 6); // after ".x.ruv."
  auto named = [&](const std::string& base, const std::string& h, pid_t p) {
    return "." + base + "." + h + "." + std::to_string(p) + ".1.tmp";
  };
  const pid_t gone = GonePid();

  const std::string removed[] = { named("x.ruv", host, gone), named("other file.txt", host, gone) };
  const std::string kept[] = {
    named("x.ruv", host, getppid()),       // a process that runs
    named("x.ruv", host + "-other", gone), // another host's
    "." + std::to_string(gone) + ".1.tmp", // no name of a file
    "x.ruv." + host + "." + std::to_string(gone) + ".1.tmp", // not hidden
    ".x.ruv." + host + "." + std::to_string(gone) + ".1.txt",
  };
  for (const std::string& name : removed)
    WriteFile(dir / name, "left");
  for (const std::string& name : kept)
    WriteFile(dir / name, "left");
  const std::string folderName = named("y.ruv", host, gone);
  fs::create_directory(dir / folderName);

  AtomicFile file;
  ASSERT_TRUE(file.Open((dir / "y.ruv").string()));
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(folderName);
  std::set<std::string> names = Names(dir);
  if (!GetParam())
    names.erase(file.Path().substr(dir.string().size() + 1)); // its own temporary
  EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicFileTest, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Named"; });
