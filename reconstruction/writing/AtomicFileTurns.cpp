// Saves and opens of one file take turns, through advisory locks of the open file description
// (F_OFD_SETLK), which bind this program's saves and opens of the file whatever the process or
// user: a save holds an exclusive lock on the file that it writes into or replaces (and its new
// file holds one from the start), an open a shared one while it reads. One that finds the file
// taken tries again for a short while and is then refused.
//
// A gate, one byte beyond any content, keeps a waiting save from being passed over by opens that
// follow one another: a save takes the gate before the file and lets it go once it holds the
// file, an open takes it shared for as long as it waits for the file. Locks of the whole file
// (a new file's, from the start) hold the gate too.
#include "AtomicFile.h"
#include "AtomicFileParts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include <fcntl.h>

namespace
{
std::atomic<int> TurnWaitMs{ 5000 };

constexpr off_t Gate = off_t(1) << 62;

long long MillisecondsSince(const timespec& start)
{
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
}

struct flock Range(short type, off_t start, off_t length)
{
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

// Takes lock as soon as it is free, until the wait that began at start is over: 0, 1 where this
// file system has no such locks, or the refusal for the kind of lock that kept it.
int Take(int fd, struct flock lock, const timespec& start, bool& told)
{
  for (long pause = 1000000;; pause = std::min(pause * 2, 50000000L)) // ns, up to 50 ms
  {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
      return 0;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EACCES)
      return 1;
    if (!told)
    {
      AtomicFileParts::Step("wait for the turn");
      told = true;
    }
    const long long left = TurnWaitMs.load() - MillisecondsSince(start);
    if (left <= 0)
    {
      struct flock holder = lock;
      const bool read = fcntl(fd, F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK;
      return read ? AtomicFile::OpenedElsewhere : AtomicFile::SavedElsewhere;
    }
    const timespec nap = { 0, static_cast<long>(std::min<long long>(pause, left * 1000000)) };
    nanosleep(&nap, nullptr);
  }
}
}

int AtomicFileParts::TakeTurn(int fd, short type)
{
  timespec start = {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool told = false;
  const int gate = Take(fd, Range(type, Gate, 1), start, told);
  if (gate == 1)
    return 0; // no such locks here: nothing else takes turns either
  if (gate != 0)
    return gate;
  int taken = Take(fd, Range(type, 0, Gate), start, told);
  const struct flock open = Range(F_UNLCK, Gate, 1);
  fcntl(fd, F_OFD_SETLK, &open);
  return taken == 1 ? 0 : taken;
}

int AtomicFile::HoldForReading(int fd)
{
  return AtomicFileParts::TakeTurn(fd, F_RDLCK);
}

void AtomicFile::SetTurnWait(int milliseconds)
{
  TurnWaitMs = std::max(milliseconds, 0);
}
