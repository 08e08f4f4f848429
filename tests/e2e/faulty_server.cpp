// A stand-in for tessary-local in the harness's own test: it announces itself as the
// server does and stops on SIGTERM as the server does, but first commits the fault
// its last argument names. It is built with the same sanitizers as the server, so
// what reaches the harness is a real report, not a copy of one.
#include <signal.h>

#include <climits>
#include <cstdio>
#include <string>
#include <thread>

namespace {

volatile int sink;
char* volatile lost;

void overflowSignedInteger() {
  volatile int big = INT_MAX;
  sink = big + 1;
}

void readFreedMemory() {
  int* volatile p = new int[4];
  delete[] p;
  sink = p[1];
}

// Several blocks, so that a stale copy of one pointer in a register cannot hide all.
[[gnu::noinline]] void leakMemory() {
  for (int i = 0; i < 16; ++i) lost = new char[64];
  lost = nullptr;
}

void race() {
  int shared = 0;
  std::thread other([&] { shared = 1; });
  shared = 2;
  other.join();
  sink = shared;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string fault = argc > 1 ? argv[argc - 1] : "";
  std::printf("tessary-local listening on http://127.0.0.1:9\n");
  std::fflush(stdout);
  if (fault == "signed-overflow") overflowSignedInteger();
  if (fault == "use-after-free") readFreedMemory();
  if (fault == "race") race();
  if (fault == "exit-66") return 66;  // ThreadSanitizer's status, with its report sent elsewhere

  int sig = 0;
  sigwait(&stop, &sig);
  if (fault == "leak") leakMemory();
  if (fault == "exit-1-when-stopped") return 1;
  return 0;
}
