#pragma once
// A save (or an open) in a child process, held at a named step of AtomicFile until the test lets it
// go on: the test waits for the state "held there", never for a time. The child may act as
// another user (which needs root).
#include "AtomicFile.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <omp.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace held
{
inline int Tell = -1, Wait = -1, Left = 0;
inline const char* Step = nullptr;
inline void AtStep(const char* step)
{
  if (Step && std::strcmp(step, Step) == 0 && --Left == 0)
  {
    char c = 'h';
    if (write(Tell, &c, 1) == 1)
      (void)!read(Wait, &c, 1);
  }
}
}

class HeldSave
{
public:
  // Runs work in a child as uid, gid and groups (left as they are for uid -1), held at the count-th
  // step named step (none where step is null), a save or an open waiting turnWaitMs at most for
  // its turn. work returns "" when it did all, else what went wrong.
  HeldSave(const std::function<std::string()>& work, const char* step, int count = 1,
    int turnWaitMs = 600000, uid_t uid = static_cast<uid_t>(-1), gid_t gid = 0,
    const std::vector<gid_t>& groups = {})
  {
    // A child that ended before it was told to go on is no reason for this process to end.
    signal(SIGPIPE, SIG_IGN);
    int tell[2], wait[2], out[2];
    if (pipe(tell) != 0 || pipe(wait) != 0 || pipe(out) != 0)
      return;
    m_child = fork();
    if (m_child == 0)
    {
      close(tell[0]);
      close(wait[1]);
      close(out[0]);
      std::string said;
      if (uid != static_cast<uid_t>(-1) &&
        (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
          setresuid(uid, uid, uid) != 0))
        said = "cannot become the user " + std::to_string(uid);
      else
      {
        // The parent's OpenMP threads are not in the child: its parallel parts run on one.
        omp_set_num_threads(1);
        held::Tell = tell[1];
        held::Wait = wait[0];
        held::Step = step;
        held::Left = count;
        AtomicFile::SetTurnWait(turnWaitMs);
        AtomicFile::SetStepHook(held::AtStep);
        said = work();
      }
      (void)!write(out[1], said.data(), said.size());
      _exit(0);
    }
    close(tell[1]);
    close(wait[0]);
    close(out[1]);
    m_said.clear();
    m_tell = tell[0];
    m_wait = wait[1];
    m_out = out[0];
  }
  ~HeldSave() { this->Outcome(); }
  HeldSave(const HeldSave&) = delete;
  HeldSave& operator=(const HeldSave&) = delete;

  // Waits until the child is held at its step: false where it ended first.
  bool Reached()
  {
    if (m_tell < 0)
      return false;
    // Other children hold copies of the pipe: the end of this one is seen through its pidfd.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, m_child, 0));
    pollfd p[2] = { { m_tell, POLLIN, 0 }, { ended, POLLIN, 0 } };
    char c;
    const bool reached = poll(p, ended >= 0 ? 2 : 1, -1) > 0 && (p[0].revents & POLLIN) &&
      read(m_tell, &c, 1) == 1;
    if (ended >= 0)
      close(ended);
    return reached;
  }
  // Lets it go on and waits for its end: what it said. Other children hold copies of the pipes:
  // the child is told by a byte, and its words are read once it has ended.
  std::string Outcome()
  {
    if (m_child <= 0)
      return m_said;
    char c = 'g';
    (void)!write(m_wait, &c, 1);
    int status = 0;
    waitpid(m_child, &status, 0);
    fcntl(m_out, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(m_out, buffer, sizeof buffer)) > 0;)
      m_said.append(buffer, static_cast<std::size_t>(n));
    close(m_wait);
    close(m_tell);
    close(m_out);
    if (!WIFEXITED(status))
      m_said += " (the child ended abnormally)";
    m_child = 0;
    return m_said;
  }

private:
  pid_t m_child = -1;
  int m_tell = -1, m_wait = -1, m_out = -1;
  std::string m_said = "not started";
};
