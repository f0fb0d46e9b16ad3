/*
 * Looks a user up with the reentrant password-database call and copies the answer into an account,
 * whose groups are then asked for by name.
 */
#include "UserAccount.h"

#include <algorithm>
#include <vector>

#include <grp.h>
#include <pwd.h>

bool UserAccount::Find(uid_t uid, UserAccount& account)
{
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  // Any error counts as not found. The strings of entry lie in buffer, so they are copied before
  // it goes.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  account.Name = found->pw_name ? found->pw_name : "";
  account.Home = found->pw_dir ? found->pw_dir : "";
  account.Group = found->pw_gid;
  return true;
}

std::string UserAccount::NameOf(uid_t uid)
{
  UserAccount account;
  return Find(uid, account) && !account.Name.empty() ? account.Name : "user " + std::to_string(uid);
}

std::vector<gid_t> UserAccount::Groups() const
{
  if (this->Name.empty())
    return { this->Group };
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 8; ++attempt)
  {
    int n = static_cast<int>(groups.size());
    if (getgrouplist(this->Name.c_str(), this->Group, groups.data(), &n) >= 0)
    {
      // On success n is the number of groups found, mostly fewer than the 64 allowed for.
      groups.resize(static_cast<std::size_t>(n));
      return groups;
    }
    // Too small: n is the number needed, where the system tells it.
    groups.resize(std::max(static_cast<std::size_t>(n), groups.size() * 2));
  }
  return { this->Group };
}
