// Stands in for a released tess build in the release script's test: it answers
// `version` as a build stamped 0.1.80-snapshot-6503187 does, and is small, so
// archiving, publishing and installing it cost nothing next to a sanitized tess.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "version") == 0) {
    std::puts("tess 0.1.80-snapshot-6503187 (commit 6503187, built 2026-12-11T04:41:53Z)");
    return 0;
  }
  std::fputs("release fixture: only `version` is answered\n", stderr);
  return 1;
}
