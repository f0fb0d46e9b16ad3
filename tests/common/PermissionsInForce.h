#pragma once
// File permissions in force for the super-user too, until this goes out of scope: the calling
// thread sets aside its rights to pass them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so a file of
// mode 000 fails to open with "Permission denied" as it does for any other user. AsAnyUser also
// sets aside its rights over files of other owners (CAP_CHOWN, CAP_FOWNER, CAP_FSETID) and over
// trusted attributes (CAP_SYS_ADMIN): the thread may then do with files no more than an ordinary
// user whose number happens to be 0. Capabilities belong to a thread: the others keep theirs.
// Without those rights there is nothing to do.
#include <cerrno>
#include <cstring>
#include <string>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class PermissionsInForce
{
public:
  enum Rights { FileAccess, AsAnyUser };

  explicit PermissionsInForce(Rights setAside = FileAccess)
  {
    if (syscall(SYS_capget, &m_header, m_saved) != 0)
    {
      m_whyNot = std::string("cannot read the thread's capabilities: ") + std::strerror(errno);
      return;
    }
    __user_cap_data_struct without[2];
    std::memcpy(without, m_saved, sizeof without);
    for (const int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_CHOWN, CAP_FOWNER,
           CAP_FSETID, CAP_SYS_ADMIN })
      if (setAside == AsAnyUser || cap == CAP_DAC_OVERRIDE || cap == CAP_DAC_READ_SEARCH)
        without[cap / 32].effective &= ~(1u << (cap % 32));
    if (syscall(SYS_capset, &m_header, without) != 0)
      m_whyNot = std::string("cannot set the thread's capabilities: ") + std::strerror(errno);
  }
  ~PermissionsInForce()
  {
    if (InForce())
      syscall(SYS_capset, &m_header, m_saved);
  }
  PermissionsInForce(const PermissionsInForce&) = delete;
  PermissionsInForce& operator=(const PermissionsInForce&) = delete;

  bool InForce() const { return m_whyNot.empty(); }
  const std::string& WhyNot() const { return m_whyNot; }

private:
  __user_cap_header_struct m_header = { _LINUX_CAPABILITY_VERSION_3, 0 };
  __user_cap_data_struct m_saved[2] = {};
  std::string m_whyNot;
};
