// The team of a parallel pass from looks at the machine: the cores that other work leaves free,
// a team fixed by the user as it is; and the reading of /proc's texts behind the looks.
#include "ThreadTeam.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ruvex::LoadSample;
using ruvex::TeamLimits;

// A requested count of 0 stands for "as many as allowed", so Machine(8, 4) asks for 4 threads,
// while Machine(8, 8, true, 3) asks for 3 and marks them as fixed.
TeamLimits Machine(int online, int allowed, bool fixed = false, int requested = 0)
{
  TeamLimits limits;
  limits.Online = online;
  limits.Allowed = allowed;
  limits.Requested = requested ? requested : allowed;
  limits.Fixed = fixed;
  return limits;
}

} // namespace

// The rows expect the cores online less the other work, which is the smallest surplus of runnable
// threads over the process's own in any readable look. Looks {11, 8}, {10, 7}, {3, 1} leave 3, 3
// and 2, so 2 cores count as busy and 8 - 2 = 6. The team stays within the allowed cores and does
// not fall below a third of them, rounded up: 3 of 8, 22 of 64.
TEST(ThreadTeam, TeamFromLooksAtTheMachine)
{
  struct Case {
    const char *What;
    // Each look gives the machine's runnable threads, then this process's own; -1 marks a count
    // that could not be read.
    std::vector<LoadSample> Samples;
    TeamLimits Limits;
    int Team;
  } cases[] = {
    {"quiet: only the thread that looks runs", {{1, 1}, {1, 1}, {1, 1}}, Machine(8, 8), 8},
    {"two busy cores", {{3, 1}, {3, 1}, {3, 1}}, Machine(8, 8), 6},
    {"four busy cores", {{5, 1}, {6, 1}, {5, 1}}, Machine(8, 8), 4},
    {"five busy cores", {{6, 1}, {6, 1}}, Machine(8, 8), 3},
    {"six busy cores: a third of the cores", {{7, 1}, {7, 1}}, Machine(8, 8), 3},
    {"every core busy", {{9, 1}, {9, 1}}, Machine(8, 8), 3},
    {"more work than cores", {{40, 1}, {31, 1}}, Machine(8, 8), 3},
    {"on 64 cores, 40 busy", {{41, 1}}, Machine(64, 64), 24},
    {"on 64 cores, 60 busy", {{61, 1}}, Machine(64, 64), 22},
    {"on 2 cores, both busy", {{3, 1}}, Machine(2, 2), 1},
    {"this process's own threads still spinning are no other work", {{8, 8}, {8, 8}, {7, 7}},
     Machine(8, 8), 8},
    {"own threads spinning beside two busy cores", {{11, 8}, {10, 7}, {3, 1}}, Machine(8, 8), 6},
    {"work that passes by in one look holds no core", {{4, 1}, {1, 1}, {3, 1}}, Machine(8, 8), 8},
    {"a busy core in every look, more in some", {{2, 1}, {6, 1}, {2, 1}}, Machine(8, 8), 7},
    {"a team fixed by the user is kept on a busy machine", {{5, 1}, {5, 1}}, Machine(8, 8, true, 8), 8},
    {"and on a quiet one", {{1, 1}}, Machine(8, 8, true, 3), 3},
    {"allowed 4 of 8 cores: other work is taken to run on the other 4", {{5, 1}, {5, 1}},
     Machine(8, 4), 4},
    {"allowed 4 of 8 cores, six busy", {{7, 1}, {7, 1}}, Machine(8, 4), 2},
    {"allowed 4 of 8 cores, eight busy", {{9, 1}, {9, 1}}, Machine(8, 4), 2},
    {"one core allowed", {{1, 1}}, Machine(8, 1), 1},
    {"/proc unreadable: the run time's own count", {{-1, 0}, {-1, 0}}, Machine(8, 8), 8},
    {"no look at all", {}, Machine(8, 8), 8},
    {"one unreadable look among readable ones", {{-1, 0}, {3, 1}}, Machine(8, 8), 6},
    {"more own runnable threads than the machine's (looks not taken at one instant)",
     {{2, 5}, {2, 5}}, Machine(8, 8), 8},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ruvex::TeamSize(c.Samples, c.Limits), c.Team) << c.What;
}

TEST(ThreadTeam, ReadsProcTexts)
{
  // The count is the number before the slash in the fourth field. A missing field, number or
  // separator gives -1, as does a number too large for an int.
  struct LoadAvg {
    const char *Text;
    int Runnable;
  } loads[] = {
    {"0.52 0.58 0.59 3/912 12345\n", 3},
    {"14.00 8.72 3.63 12/216 14603", 12},
    {"0.00 0.00 0.00 1/80 1", 1},
    {"", -1},
    {"0.52 0.58 0.59", -1},
    {"0.52 0.58 0.59 /912 12345", -1},
    {"0.52 0.58 0.59x3/912 12345", -1},
    {"0.52 0.58 0.59 99999999999/912 1", -1},
  };
  for (const LoadAvg &l : loads)
    EXPECT_EQ(ruvex::RunnableOfLoadAvg(l.Text), l.Runnable) << '"' << l.Text << '"';

  // The state letter follows the last closing parenthesis, since a thread's name may itself hold
  // parentheses: stopping at the first one in "(a) R) S" would read R instead of S.
  struct Stat {
    const char *Text;
    bool Runnable;
  } stats[] = {
    {"4242 (ruvex) R 1 4242 4242 0 -1 4194560 1279 0 0 0 2 1 0 0 20 0 9 0", true},
    {"4243 (ruvex) S 1 4242 4242 0 -1 4194560 1279 0 0 0 2 1 0 0 20 0 9 0", false},
    {"4244 (a) R) S 1 4242", false},  // the name "a) R"
    {"4245 (x (y) z) R 1 4242", true}, // the name "x (y) z"
    {"4246 (ruvex)", false},
    {"", false},
  };
  for (const Stat &s : stats)
    EXPECT_EQ(ruvex::RunnableOfTaskStat(s.Text), s.Runnable) << '"' << s.Text << '"';
}

// The looks of this machine: the thread that looks runs, so it sees itself; the limits follow
// the program's and the user's settings.
TEST(ThreadTeam, LooksAtThisMachine)
{
  const LoadSample sample = ruvex::SampleLoad();
  EXPECT_GE(sample.Runnable, 1);
  EXPECT_GE(sample.OwnRunnable, 1);

  const char *env = std::getenv("OMP_NUM_THREADS");
  // The text is copied because setenv and unsetenv may invalidate the pointer from getenv;
  // afterwards env serves only to tell unset from empty.
  const std::string saved = env ? env : "";
  const int threads = omp_get_max_threads();
  unsetenv("OMP_NUM_THREADS");
  // OpenMP reads its environment at startup, so unsetting the variable does not change the thread
  // count; it has to be set here too.
  omp_set_num_threads(omp_get_num_procs());
  TeamLimits limits = ruvex::CurrentTeamLimits();
  EXPECT_FALSE(limits.Fixed);
  EXPECT_EQ(limits.Requested, omp_get_num_procs());
  EXPECT_GE(limits.Online, limits.Allowed);
  const int team = ruvex::TeamThreads();
  // The load varies from run to run, so only the range of the team can be checked.
  EXPECT_TRUE(team >= 1 && team <= limits.Requested) << team;
  EXPECT_EQ(ruvex::LastTeamThreads(), team);

  omp_set_num_threads(3);
  limits = ruvex::CurrentTeamLimits();
  EXPECT_TRUE(limits.Fixed);
  EXPECT_EQ(ruvex::TeamThreads(), 3);

  // With the count back at the number of processors, the variable alone must make the team fixed.
  omp_set_num_threads(omp_get_num_procs());
  setenv("OMP_NUM_THREADS", "2", 1);
  EXPECT_TRUE(ruvex::CurrentTeamLimits().Fixed);

  // EXPECT checks carry on after a failure, so these settings are still restored for later tests
  // in the process.
  if (env)
    setenv("OMP_NUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
  omp_set_num_threads(threads);
}
