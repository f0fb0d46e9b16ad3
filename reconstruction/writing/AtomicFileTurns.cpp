// Saves and opens of one file take turns, through advisory locks of the open file description
// (F_OFD_SETLK), which bind this program's saves and opens of the file whatever the process or
// user: a save holds an exclusive lock on the file that it writes into or replaces (and its new
// file holds one from the start), an open a shared one while it reads. One that finds the file
// taken tries again for a short while and is then refused.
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

long long MillisecondsSince(const timespec& start)
{
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
}
}

int AtomicFileParts::TakeTurn(int fd, short type)
{
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  timespec start = {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pause = 1000000; // ns, doubled up to 50 ms
  for (bool told = false;;)
  {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
      return 0;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EACCES)
      return 0; // no such locks here: nothing else takes turns either
    if (!told)
    {
      Step("wait for the turn");
      told = true;
    }
    const long long left = TurnWaitMs.load() - MillisecondsSince(start);
    if (left <= 0)
    {
      struct flock holder = lock;
      const bool read = fcntl(fd, F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK;
      return read ? AtomicFile::OpenedElsewhere : AtomicFile::SavedElsewhere;
    }
    const long wait = static_cast<long>(std::min<long long>(pause, left * 1000000));
    const timespec nap = { 0, wait };
    nanosleep(&nap, nullptr);
    pause = std::min(pause * 2, 50000000L);
  }
}

int AtomicFile::HoldForReading(int fd)
{
  return AtomicFileParts::TakeTurn(fd, F_RDLCK);
}

void AtomicFile::SetTurnWait(int milliseconds)
{
  TurnWaitMs = std::max(milliseconds, 0);
}
