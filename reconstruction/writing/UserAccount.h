// A user's entry in the system's user database: name, home folder and groups.
#ifndef RUVEX_USERACCOUNT_H
#define RUVEX_USERACCOUNT_H

#include <string>
#include <vector>

#include <sys/types.h>

struct UserAccount
{
  std::string Name;
  std::string Home;
  gid_t Group = 0; // its own group

  // The entry of uid; false where the database has none.
  static bool Find(uid_t uid, UserAccount& account);
  // The user's name, or "user UID" where it has none.
  static std::string NameOf(uid_t uid);
  // The groups the user is a member of: its own and its others.
  std::vector<gid_t> Groups() const;
};

#endif
