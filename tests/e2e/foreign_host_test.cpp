// What tess meets on hosts other than the one it was built on: a container whose
// seccomp filter refuses clone3, and (for the static build) a host whose nsswitch.conf
// names modules that a static C library cannot load.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

namespace tess::e2e {
namespace {

TEST(ForeignHost, Clone3RefusedIsOneErrorNamingTheCause) {
  Sandbox box;
  auto errPath = box.work / "err";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      _exit(120);
    const char* argv[] = {TESS_BIN, "version", nullptr};
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::stringstream read;
  read << std::ifstream(errPath).rdbuf();
  const std::string err = read.str();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
  ASSERT_NE(WEXITSTATUS(status), 120) << "could not install the filter";
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_TRUE(has(err, "tess: could not start a thread")) << err;
  EXPECT_TRUE(has(err, "clone3")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The host's nsswitch.conf names a module before the files: a static tess would load it
// (and abort, where the host's C library is not the one it was built with), so it must
// look names up without it. Without $HOME tess asks the password database for its home;
// getent, a dynamic program, shows that the module is found and loaded there.
TEST(ForeignHost, StaticTessLoadsNoNameServiceModule) {
  if (!tessIsStatic()) GTEST_SKIP() << "a dynamic tess loads the host's modules as every program does";
  REQUIRE_PLATFORM();
  if (std::system("/usr/bin/unshare -Urm true 2>/dev/null") != 0) GTEST_SKIP() << "no user namespaces here";
  LocalPlatform lp;
  Sandbox box;
  box.write("nsswitch.conf", "passwd: tessprobe files\ngroup: tessprobe files\nhosts: tessprobe files dns\n");
  auto mark = box.work / "loaded";
  auto withProbe = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"-Urm", "/bin/sh", "-c", "mount --bind nsswitch.conf /etc/nsswitch.conf && exec \"$@\"", "sh"});
    return box.run("/usr/bin/unshare", argv,
                   {.env = {{"TESS_TOKEN", lp.token()}, {"NSS_PROBE_MARK", mark.string()},
                            {"LD_LIBRARY_PATH", NSS_PROBE_DIR}},
                    .unsetEnv = {"HOME"}});
  };
  auto o = withProbe({TESS_BIN, "--endpoint", lp.url(), "whoami"});
  EXPECT_EQ(o.exitCode, 0) << o.all();
  EXPECT_FALSE(std::filesystem::exists(mark)) << "tess loaded the module";

  auto control = withProbe({"getent", "passwd", "root"});
  EXPECT_TRUE(has(control.out, "root:")) << control.all();
  EXPECT_TRUE(std::filesystem::exists(mark)) << "the probe is not loaded even by getent; the check above shows nothing";
}

}  // namespace
}  // namespace tess::e2e
