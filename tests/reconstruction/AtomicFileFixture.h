#pragma once
// The fixture of the AtomicFile tests: a fresh folder for each test, run once with unnamed and
// once with named temporaries, files read and listed, and other users played by child processes
// (fork, then setgroups, setresgid and setresuid), which needs root.
#include "AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::set<std::string> Names(const fs::path& dir)
{
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// The named temporary of base that this process has in dir, "" when there is none or more.
inline std::string OwnTemporary(const fs::path& dir, const std::string& base, pid_t pid = getpid())
{
  std::string found;
  int count = 0;
  for (const std::string& name : Names(dir))
    if (name.rfind("." + base + ".", 0) == 0 &&
      name.find("." + std::to_string(pid) + ".") != std::string::npos)
    {
      found = name;
      ++count;
    }
  return count == 1 ? found : std::string();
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
inline pid_t GonePid()
{
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

constexpr uid_t Nobody = 65534;

// Who a child process becomes: its user, its group and its other groups.
struct Identity
{
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// Runs check in a child process as who and returns what it reported: "" when all held, else
// what failed, or "skip: " and why it could not run. Where midway is given, check may call the
// function it gets, which runs midway in this process and returns when it is done.
inline std::string AsUser(const Identity& who,
  const std::function<std::string(const std::function<void()>&)>& check,
  const std::function<void()>& midway = {})
{
  int out[2], paused[2], resumed[2];
  if (pipe(out) != 0 || pipe(paused) != 0 || pipe(resumed) != 0)
    return std::string("skip: no pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child == 0)
  {
    close(out[0]);
    close(paused[0]);
    close(resumed[1]);
    const auto pause = [&] {
      char c = 'p';
      if (write(paused[1], &c, 1) == 1)
        (void)!read(resumed[0], &c, 1);
    };
    std::string said;
    if (setgroups(who.groups.size(), who.groups.data()) != 0 ||
      setresgid(who.gid, who.gid, who.gid) != 0 || setresuid(who.uid, who.uid, who.uid) != 0)
      said = "skip: cannot become the user " + std::to_string(who.uid) + ": " +
        std::strerror(errno);
    else
      said = check(pause);
    (void)!write(out[1], said.data(), said.size());
    _exit(0);
  }
  close(out[1]);
  close(paused[1]);
  close(resumed[0]);
  char c;
  if (child > 0 && read(paused[0], &c, 1) == 1)
  {
    if (midway)
      midway();
    (void)!write(resumed[1], &c, 1);
  }
  close(paused[0]);
  close(resumed[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (child < 0)
    return std::string("skip: cannot fork: ") + std::strerror(errno);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    said += " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  else if (!WIFEXITED(status))
    said += " (the child ended abnormally)";
  return said;
}

inline std::string AsUser(const Identity& who, const std::function<std::string()>& check)
{
  return AsUser(who, [&](const std::function<void()>&) { return check(); });
}

inline std::string AsNobody(const std::function<std::string()>& check)
{
  return AsUser({ Nobody, Nobody, {} }, check);
}

inline bool IsSkip(const std::string& said)
{
  return said.rfind("skip: ", 0) == 0;
}

// Users and groups of the tests of other users: numbers that need no account.
constexpr uid_t Alice = 4201, Bob = 4202, Colleague = 4203;
constexpr gid_t AliceGroup = 4201, BobGroup = 4202, Lab = 4210, Elsewhere = 4211;
const Identity AsRoot = { 0, 0, {} };
const Identity AsAlice = { Alice, AliceGroup, { AliceGroup, Lab } };
const Identity AsBob = { Bob, BobGroup, { BobGroup } };

// Everyone whose access to a file is compared before and after a save.
const std::pair<const char*, Identity> Probes[] = {
  { "Alice", AsAlice },
  { "Bob", AsBob },
  { "the colleague", { Colleague, Colleague, {} } },
  { "a member of Alice's group", { 4204, 4204, { AliceGroup } } },
  { "a member of the lab", { 4205, 4205, { Lab } } },
  { "a member of Bob's group", { 4206, 4206, { BobGroup } } },
  { "a member of the other group", { 4208, 4208, { Elsewhere } } },
  { "a stranger", { 4207, 4207, {} } },
};

inline bool May(const fs::path& file, int how)
{
  return access(file.c_str(), how) == 0;
}

// Why other users cannot work in folder (a folder above it closed to them), or "".
inline std::string Unreachable(const fs::path& folder)
{
  const std::string said =
    AsUser(AsAlice, [&] { return May(folder, X_OK) ? std::string() : std::strerror(errno); });
  return said.empty() ? said : "other users cannot reach " + folder.string() + ": " + said;
}

// What each probe may do with a file ("r", "w", both or none), as the kernel decides.
inline std::map<std::string, std::string> AccessOf(const fs::path& file)
{
  std::map<std::string, std::string> access;
  for (const auto& probe : Probes)
    access[probe.first] = AsUser(probe.second, [&] {
      return std::string(May(file, R_OK) ? "r" : "") + (May(file, W_OK) ? "w" : "");
    });
  return access;
}

// The raw value of a file's extended attribute, "" when it has none.
inline std::string Attribute(const fs::path& file, const char* name)
{
  std::string value(65536, '\0');
  const ssize_t n = getxattr(file.c_str(), name, &value[0], value.size());
  value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return value;
}

// An ACL as the kernel stores it: the entries of mode, the named users and groups given, and a
// mask of all the group class's rights.
struct Named
{
  bool user;
  std::uint32_t id;
  unsigned perm;
};
inline std::string AclOf(mode_t mode, const std::vector<Named>& named)
{
  std::string value;
  auto put = [&](std::uint16_t tag, unsigned perm, std::uint32_t id) {
    const std::uint16_t half[2] = { tag, static_cast<std::uint16_t>(perm) };
    value.append(reinterpret_cast<const char*>(half), sizeof half);
    value.append(reinterpret_cast<const char*>(&id), sizeof id);
  };
  const std::uint32_t version = 2, none = 0xffffffffu;
  value.append(reinterpret_cast<const char*>(&version), sizeof version);
  unsigned mask = (mode >> 3) & 7;
  put(0x01, (mode >> 6) & 7, none);
  for (const Named& n : named)
    if (n.user)
      put(0x02, n.perm, n.id);
  put(0x04, (mode >> 3) & 7, none);
  for (const Named& n : named)
  {
    if (!n.user)
      put(0x08, n.perm, n.id);
    mask |= n.perm;
  }
  put(0x10, mask, none);
  put(0x20, mode & 7, none);
  return value;
}
