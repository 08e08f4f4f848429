/*
 * Runs the `docker` command for each image operation, always after checkReference and always with
 * "--" before the reference. inspect and platform read only the exit status or the output, pull
 * turns a nonzero status into an error carrying docker's stderr, and save pipes the output through
 * a gzip writer into a new file while reporting a running byte count.
 */
#include "dockercli/docker_cli.h"

#include "archive/gzip_file_writer.h"
#include "os/atomic_file.h"
#include "os/subprocess.h"
#include "base/os_error.h"
#include "os/subprocess.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "os/file_io.h"

namespace tess::dockercli {

namespace {

std::string exitText(int code) { return "exit status " + std::to_string(code); }

// Letters, digits and ". _ - : / @"; a space or newline fails, so a reference is never split or
// cut short.
bool referenceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == ':' || c == '/' || c == '@';
}

}  // namespace

base::Result<void> checkReference(const std::string& ref) {
  if (ref.empty()) return base::failf("the image reference is empty");
  if (ref.front() == '-')
    return base::failf("image reference {} is not valid: a reference never starts with \"-\"", base::quote(ref));
  for (char c : ref)
    if (!referenceChar(c))
      return base::failf("image reference {} is not valid: it has characters no reference has", base::quote(ref));
  return {};
}

bool available() { return os::findExecutable("docker").has_value(); }

base::Result<bool> inspect(const base::Context& ctx, const std::string& ref) {
  if (auto ok = checkReference(ref); !ok) return base::fail(ok.error());
  // The "--" keeps docker from reading the reference as an option.
  auto r = os::runProcess(ctx, {"docker", "image", "inspect", "--", ref});
  if (!r) return base::fail(base::wrapf(r.error(), "docker image inspect {}", ref));
  // A nonzero status means the image is absent, not an error.
  return r->code == 0;
}

base::Result<void> pull(const base::Context& ctx, const std::string& ref) {
  if (auto ok = checkReference(ref); !ok) return ok;
  auto r = os::runProcess(ctx, {"docker", "pull", "--", ref});
  if (!r) return base::fail(base::wrapf(r.error(), "docker pull {}", ref));
  if (r->code != 0)
    return base::failf("docker pull {}: {} ({})", ref, exitText(r->code), base::trimSpace(r->stderrText));
  return {};
}

std::string platform(const base::Context& ctx, const std::string& ref) {
  if (!checkReference(ref)) return "";
  std::string out;
  // The format yields a line such as "linux/arm64", collected from stdout and trimmed.
  auto r = os::runProcess(ctx, {"docker", "image", "inspect", "--format", "{{.Os}}/{{.Architecture}}", "--", ref}, {},
                            [&](std::string_view s) -> base::Result<void> {
                              out += s;
                              return {};
                            });
  if (!r || r->code != 0) return "";
  return std::string(base::trimSpace(out));
}

base::Result<std::string> save(const base::Context& ctx, const std::string& ref, const std::string& path,
                               const std::function<void(int64_t)>& progress) {
  if (auto ok = checkReference(ref); !ok) return base::fail(ok.error());
  auto fd = os::createFile(path, 0666);
  if (!fd) return base::failf("docker save {}: open {}: {}", ref, path, base::errnoText(fd.error()));
  // The writer gets the raw descriptor; fd keeps owning it until the reset below.
  archive::GzipFileWriter gz(fd->get());
  int64_t read = 0;
  auto r = os::runProcess(ctx, {"docker", "save", "--", ref}, {}, [&](std::string_view s) -> base::Result<void> {
    read += static_cast<int64_t>(s.size());
    if (progress) progress(read);
    return gz.write(s);
  });
  // The gzip stream is finished before the file is closed; its result is checked last.
  auto closed = gz.finish();
  *fd = os::UniqueFd();
  // Failures are reported in order: docker not running, then a nonzero exit, then a gzip or write
  // error.
  if (!r) return base::fail(base::wrapf(r.error(), "docker save {}", ref));
  if (r->code != 0)
    return base::failf("docker save {}: {} ({})", ref, exitText(r->code), base::trimSpace(r->stderrText));
  if (!closed) return base::fail(base::wrapf(closed.error(), "docker save {}", ref));
  return *closed;
}

}  // namespace tess::dockercli
