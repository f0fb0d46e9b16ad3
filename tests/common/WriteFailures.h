#pragma once
// Failures of the file system for tests of the program's writers, each undone when it goes out of
// scope: a disk that fills up after a number of bytes, and a small disk that is full.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

// No file of the process can grow beyond this many bytes meanwhile: a write past it fails
// ("File too large"), as on a disk that fills up in the middle of a file. Works for anyone.
struct FileSizeLimit
{
  explicit FileSizeLimit(rlim_t bytes)
  {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldAction);
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit limit = oldLimit;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit()
  {
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    sigaction(SIGXFSZ, &oldAction, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  rlimit oldLimit;
  struct sigaction oldAction = {};
};

// A tmpfs of 64 KB (or of the size given, as tmpfs reads it) on an existing folder, seen only by
// the calling thread (a mount namespace of its own) and the processes it starts after, so that
// nothing outside the test ever sees it. Mounting needs the right to: where it is refused,
// Mounted() is false and WhyNot() says why, for the test to skip. Fill() then takes every free
// byte, after which every write to the disk fails with "No space left on device".
class SmallDisk
{
public:
  explicit SmallDisk(const std::string& folder, const std::string& size = "64k")
    : m_folder(folder)
  {
    const std::string options = "size=" + size;
    if (unshare(CLONE_NEWNS) != 0)
      m_whyNot = std::string("cannot make a mount namespace: ") + std::strerror(errno);
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      m_whyNot = std::string("cannot make the mounts private: ") + std::strerror(errno);
    else if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      m_whyNot = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  ~SmallDisk()
  {
    if (Mounted())
      umount2(m_folder.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return m_whyNot.empty(); }
  const std::string& WhyNot() const { return m_whyNot; }

  // Writes the file "filler" until the disk is full; true when it is.
  bool Fill() const { return FillLeaving(0); }

  // Writes the file "filler" until the disk is full, then gives back free bytes (whole pages of
  // 4096 bytes); true when that worked.
  bool FillLeaving(off_t free) const
  {
    const std::string filler = m_folder + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
      return false;
    char block[4096] = {};
    off_t size = 0;
    for (ssize_t n; (n = write(fd, block, sizeof block)) > 0;)
      size += n;
    bool full = errno == ENOSPC && size >= free;
    if (full && free > 0)
      full = ftruncate(fd, (size - free) / 4096 * 4096) == 0;
    close(fd);
    return full;
  }

private:
  std::string m_folder;
  std::string m_whyNot;
};
