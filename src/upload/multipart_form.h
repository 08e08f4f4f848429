// A multipart/form-data writer (RFC 7578 over RFC 2046) that streams: each part is
// opened with its headers and its content written straight through to the output,
// so file parts are copied from disk piece by piece and never held whole.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "os/spool.h"
#include "upload/counter.h"

namespace tess::upload {

class FormWriter {
public:
  FormWriter(Writer& out, std::string boundary) : out_(out), boundary_(std::move(boundary)) {}

  const std::string& boundary() const { return boundary_; }
  Writer& out() { return out_; }

  // Opens a part: its delimiter and its headers, Content-Disposition naming the field
  // and the file, then Content-Type. The content follows through out().
  base::Result<void> createPart(std::string_view name, std::string_view filename, std::string_view contentType);
  // The closing delimiter. Nothing may be written after it.
  base::Result<void> close();

private:
  Writer& out_;
  std::string boundary_;
  bool first_ = true;
};

// One part whose content is given.
base::Result<void> writeField(FormWriter& form, std::string_view name, std::string_view filename,
                              std::string_view contentType, std::string_view content);
// One part copied from the file at path.
base::Result<void> writeFilePart(FormWriter& form, std::string_view name, std::string_view filename,
                                 std::string_view contentType, const std::string& path);

// One part copied from a spool.
base::Result<void> writeSpoolPart(FormWriter& form, std::string_view name, std::string_view filename,
                                  std::string_view contentType, const os::Spool& spool);

// 30 random bytes as 60 lower-case hexadecimal digits.
std::string randomBoundary();

}  // namespace tess::upload
