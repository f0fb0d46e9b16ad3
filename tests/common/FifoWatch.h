// A FIFO for tests of code that must never wait on one. Should a reader still be waiting on it
// after the bound, the watch opens its write end and closes it again, so that the reader sees an
// end of file: a test that would hang finishes, and Released() tells it that this happened. The
// bound lies far beyond the time the test needs on a busy machine, since code that merely looks
// at the FIFO (opens it without waiting, sees what it is, closes it) must never be taken for a
// reader that waits.
#ifndef RUVEX_TESTS_FIFOWATCH_H
#define RUVEX_TESTS_FIFOWATCH_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class FifoWatch {
public:
  explicit FifoWatch(const std::string &path, int seconds = 300) : m_path(path)
  {
    ::unlink(path.c_str());
    m_made = ::mkfifo(path.c_str(), 0600) == 0;
    m_thread = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_stop; }))
        return;
      while (!m_stop) {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          m_released = true;
          ::close(fd);
        }
        m_cv.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; });
      }
    });
  }
  ~FifoWatch()
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
    ::unlink(m_path.c_str());
  }
  FifoWatch(const FifoWatch &) = delete;
  FifoWatch &operator=(const FifoWatch &) = delete;

  bool Made() const { return m_made; }
  bool Released() const { return m_released; }

private:
  std::string m_path;
  bool m_made = false;
  std::atomic<bool> m_released{false};
  bool m_stop = false;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::thread m_thread;
};

#endif
