// The test program's main.
//
// Every test starts from a fresh station: the firmware's globals, virtual
// time and the chip models as at power-on. Only a fresh process gives that
// soundly (a firmware thread, once started, cannot be taken back, and the
// firmware's globals are spread over the whole program), so the program runs
// a single test in its own process, as ctest asks it to, and runs each of
// several tests in a child process of its own, one after the other, with the
// same options, then prints one summary.
//
//   velmora_tests --velmora_list_long_runs   prints the suites of long runs
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/long_runs.h"

extern char** environ;

std::vector<std::string>& long_run_suites() {
  static std::vector<std::string> suites;
  return suites;
}

namespace {

constexpr const char* LIST_LONG_RUNS = "--velmora_list_long_runs";

// Tests write their scratch files into testing::TempDir() under fixed names;
// ctest runs many test processes at once, so each process gets a folder of
// its own there (TEST_TMPDIR, which TempDir() returns), removed at its end.
std::string& own_temp_dir() {
  static std::string dir;
  return dir;
}

bool make_own_temp_dir() {
  std::string pattern = testing::TempDir() + "velmora-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("velmora_tests: mkdtemp");
    return false;
  }
  own_temp_dir() = pattern;
  return setenv("TEST_TMPDIR", pattern.c_str(), 1) == 0;
}

void remove_own_temp_dir() {
  std::error_code ignored;  // a folder left behind only costs room in /tmp
  std::filesystem::remove_all(own_temp_dir(), ignored);
}

// Runs the test `name` in a child process with the program's own arguments
// and a filter for that test alone; true if it passed.
bool run_in_child(const std::vector<std::string>& args, const std::string& name) {
  std::vector<std::string> child_args = args;
  child_args.push_back("--gtest_filter=" + name);
  std::vector<char*> argv;
  for (std::string& a : child_args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("velmora_tests: posix_spawn");
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    std::perror("velmora_tests: waitpid");
    return false;
  }
  if (WIFSIGNALED(status)) {
    std::printf("velmora_tests: %s ended by signal %d\n", name.c_str(), WTERMSIG(status));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Before the first test: with more than one to run, runs each in a child
// and ends the program with their result.
class ProcessPerTest : public testing::EmptyTestEventListener {
 public:
  explicit ProcessPerTest(std::vector<std::string> args) : args_(std::move(args)) {}

  void OnTestProgramStart(const testing::UnitTest& unit) override {
    if (unit.test_to_run_count() <= 1) {
      return;
    }
    if (!GTEST_FLAG_GET(output).empty()) {
      std::fprintf(stderr,
                   "velmora_tests: --gtest_output needs a single test (each test runs in a process of its "
                   "own); for a report of many, run ctest --output-junit FILE in the build folder\n");
      std::exit(2);
    }
    std::vector<std::string> selected;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const testing::TestSuite& suite = *unit.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        const testing::TestInfo& test = *suite.GetTestInfo(j);
        if (test.should_run()) {
          selected.push_back(std::string(suite.name()) + "." + test.name());
        }
      }
    }
    std::vector<std::string> failed;
    size_t passed = 0;
    for (const std::string& name : selected) {
      if (run_in_child(args_, name)) {
        ++passed;
      } else {
        failed.push_back(name);
        if (GTEST_FLAG_GET(fail_fast)) {
          break;
        }
      }
    }
    std::printf("\nvelmora_tests: each test in a process of its own\n");
    for (const std::string& name : failed) {
      std::printf("  failed: %s\n", name.c_str());
    }
    std::printf("%zu passed, %zu failed\n", passed, failed.size());
    std::fflush(nullptr);
    remove_own_temp_dir();
    std::_Exit(failed.empty() ? 0 : 1);
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  if (argc == 2 && std::strcmp(argv[1], LIST_LONG_RUNS) == 0) {
    for (const std::string& suite : long_run_suites()) {
      std::printf("%s\n", suite.c_str());
    }
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "velmora_tests: unknown argument %s\n", argv[1]);
    return 2;
  }
  if (!make_own_temp_dir()) {
    return 2;
  }
  testing::UnitTest::GetInstance()->listeners().Append(new ProcessPerTest(args));
  const int result = RUN_ALL_TESTS();
  remove_own_temp_dir();
  return result;
}
