// The descriptors the rest of tess passes around are C runtime descriptors; on
// Windows each one wraps a handle, and the calls below work on the handle.
#pragma once

#include <windows.h>

#include <string>

#include "os/file_io.h"

namespace tess::os {

// The errno that best says what a Windows error code says.
int errnoOf(DWORD winError);
inline int lastErrno() { return errnoOf(::GetLastError()); }

// The handle behind fd (INVALID_HANDLE_VALUE for a bad descriptor).
HANDLE handleOf(int fd);
// A descriptor owning h; h is closed when the descriptor cannot be made.
SysResult<UniqueFd> adoptHandle(HANDLE h, int crtFlags);

// Opens `name` (one component or a relative path without "..") relative to the open
// directory `dir` the way NtCreateFile does: no search of the current directory, no
// following of a reparse point when `options` holds FILE_OPEN_REPARSE_POINT.
SysResult<HANDLE> openRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG options);

// Whether the open file is a reparse point (a symbolic link, a junction) itself.
bool isReparsePoint(HANDLE h);

}  // namespace tess::os
