/*
 * Starts a program and runs it to completion on Windows. findExecutable searches the ';'-separated
 * PATH and accepts only .exe and .com files. ChildEnvironment drops TESS_TOKEN whatever its case.
 * runProcess creates three pipes and limits inheritance to their child ends with an attribute
 * list, then starts the child with CreateProcessW. A writer thread feeds stdin, a reader thread
 * collects stderr, and this thread reads stdout. Cancellation or a failing callback terminates the
 * process. The threads are joined after the process exits, before the result is built.
 */
#include "os/subprocess.h"

#include <windows.h>

#include <cstdlib>
#include <thread>

#include "base/text_format.h"
#include "os/command_line_win32.h"
#include "os/context_wake_win32.h"
#include "os/environment.h"
#include "os/wide_text_win32.h"

namespace tess::os {

namespace {

// Directories are rejected; any other existing file counts.
bool isProgramFile(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(wideText(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Only programs: a .bat or .cmd runs through cmd.exe, whose own quoting rules would
// let an argument run commands.
std::optional<std::string> withProgramSuffix(const std::string& path) {
  // A dot counts as an extension only after the last separator. For "C:\a.b\tool" the last match
  // is '\', so tool.exe and then tool.com are tried.
  auto dot = path.find_last_of("./\\");
  if (dot != std::string::npos && path[dot] == '.') {
    std::string ext = path.substr(dot);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The case is ignored, so "git.EXE" is accepted. Any other extension falls through, and
    // "setup.bat" becomes a lookup of "setup.bat.exe".
    if ((ext == ".exe" || ext == ".com") && isProgramFile(path)) return path;
  }
  for (const char* ext : {".exe", ".com"})
    if (isProgramFile(path + ext)) return path + ext;
  return std::nullopt;
}

// Trailing newlines, carriage returns and periods are stripped: "Access is denied.\r\n" becomes
// "Access is denied". Without a system message the text is "error " and the number.
std::string errorText(DWORD err) {
  wchar_t* msg = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text = n ? utf8Text(std::wstring_view(msg, n)) : "error " + std::to_string(err);
  if (msg) ::LocalFree(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

// A non-copyable owner that treats both null and INVALID_HANDLE_VALUE as empty, so reset is
// harmless on either.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose child end (read for stdin, write for the others) is inheritable.
bool makePipe(Handle& read, Handle& write, bool childReads) {
  // Both ends are created inheritable, then the parent's end is made non-inheritable.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!::CreatePipe(&read.h, &write.h, &sa, 0)) return false;
  return ::SetHandleInformation(childReads ? write.h : read.h, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

std::optional<std::string> findExecutable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string n(name);
  // A separator or drive colon means a path. It gets only the suffix check, with no PATH search.
  if (n.find_first_of("/\\:") != std::string::npos) return withProgramSuffix(n);
  const char* path = std::getenv("PATH");
  // An unset PATH means no search at all; the current directory is never searched here.
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    auto semi = dirs.find(';');
    auto dir = dirs.substr(0, semi);
    if (!dir.empty()) {
      std::string d(dir);
      // A separator is added so that "C:\bin" and "git" give "C:\bin\git".
      if (d.back() != '\\' && d.back() != '/') d += '\\';
      if (auto found = withProgramSuffix(d + n)) return found;
    }
    if (semi == std::string_view::npos) break;
    dirs.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

ChildEnvironment::ChildEnvironment() {
  // Names are case-blind on Windows: "tess_token" is the same variable.
  for (auto e : environmentEntries()) {
    // 11 is the length of "TESS_TOKEN=". Shorter entries cannot match and are kept.
    if (e.size() >= 11) {
      std::string head(e.substr(0, 11));
      for (auto& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (head == "TESS_TOKEN=") continue;
    }
    entries_.emplace_back(e);
  }
  for (auto& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
}

base::Result<ProcessExit> runProcess(const base::Context& ctx, const std::vector<std::string>& argv,
                                     std::string_view input,
                                     const std::function<base::Result<void>(std::string_view)>& onStdout) {
  if (argv.empty()) return base::failf("run: no program");
  auto exe = findExecutable(argv[0]);
  if (!exe) return base::failf("exec: {}: executable file not found in %PATH%", base::quote(argv[0]));
  Handle inRead, inWrite, outRead, outWrite, errRead, errWrite;
  // If a later pipe fails, the handles already created are closed by their Handle destructors.
  if (!makePipe(inRead, inWrite, true) || !makePipe(outRead, outWrite, false) || !makePipe(errRead, errWrite, false))
    return base::failf("pipe: {}", errorText(::GetLastError()));

  // Exactly these three handles pass to the child, whatever other threads are starting.
  HANDLE inherit[3] = {inRead.h, outWrite.h, errWrite.h};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  // The string owns the list's memory until the function returns.
  std::string attrBuf(attrSize, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
      !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                   nullptr))
    return base::failf("start {}: {}", *exe, errorText(::GetLastError()));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inRead.h;
  si.StartupInfo.hStdOutput = outWrite.h;
  si.StartupInfo.hStdError = errWrite.h;
  si.lpAttributeList = attrs;
  std::wstring app = wideText(*exe);
  // CreateProcessW may write into the command line, so it gets a writable buffer.
  std::wstring line = quoteCommandLine(argv);
  std::wstring env = childEnvironmentBlock();
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                             env.data(), nullptr, &si.StartupInfo, &pi);
  // The error is read at once, before the next call can overwrite it.
  DWORD startErr = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (!ok) return base::failf("fork/exec {}: {}", *exe, errorText(startErr));
  Handle process, thread;
  // Owned by Handle so both close on every return.
  process.h = pi.hProcess;
  thread.h = pi.hThread;
  // The parent's copies of the child's ends are closed so reads end once the child and its handles
  // are gone.
  inRead.reset();
  outWrite.reset();
  errWrite.reset();

  ProcessExit result;
  // Standard input and error on threads of their own, so that neither pipe fills
  // while this thread reads standard output.
  std::thread writer([&inWrite, input] {
    std::string_view left = input;
    while (!left.empty()) {
      DWORD n = 0;
      DWORD chunk = left.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left.size());
      if (!::WriteFile(inWrite.h, left.data(), chunk, &n, nullptr)) break;  // a child that stops reading
      left.remove_prefix(n);
    }
    // Closing the handle gives the child end of file on stdin.
    inWrite.reset();
  });
  // Only this thread touches stderrText until it is joined, after which the main thread reads it.
  std::thread errReader([&errRead, &result] {
    char buf[16 << 10];
    DWORD n = 0;
    while (::ReadFile(errRead.h, buf, sizeof buf, &n, nullptr) && n > 0) result.stderrText.append(buf, n);
  });
  // Cancellation ends the child, which closes its ends of the pipes.
  HANDLE proc = process.h;
  auto registration = ctx.onDone([proc] { ::TerminateProcess(proc, 1); });
  std::optional<base::Error> failure;
  char buf[64 << 10];
  DWORD n = 0;
  // The loop ends when ReadFile fails or reads nothing, as happens once the child's write ends are
  // closed.
  while (::ReadFile(outRead.h, buf, sizeof buf, &n, nullptr) && n > 0) {
    // After a failure, output is still drained but discarded until the terminated child's pipe
    // closes.
    if (!onStdout || failure) continue;
    if (auto r = onStdout(std::string_view(buf, n)); !r) {
      failure = r.error();
      ::TerminateProcess(proc, 1);
    }
  }
  ::WaitForSingleObject(proc, INFINITE);
  registration.release();
  // The writer's WriteFile fails once the child's read end is gone, so the join cannot hang on a
  // dead child.
  writer.join();
  errReader.join();
  if (failure) return base::fail(*failure);
  // The context is checked after the wait, so a cancelled child, which exits with code 1, is
  // reported as the context's error.
  if (ctx.done()) return base::fail(ctx.err().value_or(base::errCanceled));
  DWORD code = 0;
  ::GetExitCodeProcess(proc, &code);
  // The code is passed through as reported; there is no 128-plus-signal mapping as on POSIX.
  result.code = static_cast<int>(code);
  return result;
}

}  // namespace tess::os
