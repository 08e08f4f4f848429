// The bundle a deploy uploads: the rewritten compose document, one packed archive per
// built service and the secret values the platform cannot read itself.
//
// Naming: record and field names follow the platform's vocabulary in lower camel case
// (ProjectName -> projectName, SHA256 -> sha256, TarGz -> tarGz, ID -> id,
// ComposeYAML -> composeYAML). Bytes are held in std::string; packed archives,
// which grow with the project, in spools on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "os/spool.h"

namespace tess::bundle {

// One named additional build context of a service.
struct AdditionalContext {
  std::string name;       // key under build.additional_contexts, or the base-image name a forwarded image stands in for
  bool local = false;     // a local directory that was packed
  std::string dir;        // absolute path of that directory
  std::string sha256;     // digest of the packed directory, or of the forwarded image archive
  os::Spool tarGz;      // the packed directory (local contexts only)
  std::string kind;       // empty, or "image" for an image archive forwarded from this machine
  std::string imagePath;  // path of the forwarded image archive on disk (kind "image")
  bool held = false;      // the platform already holds the forwarded image
  std::string reference;  // the value itself when it is a reference that is not packed

  // Whether this context's archive (or forwarded image) travels with the upload.
  bool uploaded() const { return local || kind == "image"; }
};

// One build secret.
struct Secret {
  std::string id;     // key in the top-level secrets: block
  std::string value;  // raw bytes
};

// One run-time secret of one service.
struct MountSecret {
  std::string service;
  std::string id;
  std::string value;  // raw bytes
};

// One built service.
struct Context {
  std::string service;
  std::string contextDir;  // absolute
  std::string relContext;  // contextDir relative to the project directory, for display
  std::string dockerfile;  // as the build section gives it (relative to the context), "Dockerfile" when empty
  std::string sha256;      // SHA-256 of the uncompressed tar stream, 64 lower-case hex digits
  std::string ignoreFile;  // the ignore file packing followed, relative to the context; empty for none
  os::Spool tarGz;  // the packed context, spooled in TMPDIR
  std::vector<AdditionalContext> additionalContexts;  // sorted by name
  std::vector<Secret> secrets;                        // sorted by id
};

// dir relative to the project directory for display; dir itself when no relative
// form exists.
std::string displayPath(const std::string& projectDir, const std::string& dir);

// A file or directory of this machine whose content the upload carries.
struct LocalFile {
  std::string kind;   // "build context", "additional context", "secret", "config" or "env_file"
  std::string name;   // the service; service:name for an additional context; the secret or config
  std::string key;    // the compose key that names it: services.web.build.context
  std::string where;  // the compose file and line of that key, as far as known
  std::string path;   // absolute, as the compose file gives it
  std::string real;   // the same with symbolic links followed
  bool outside = false;  // real lies outside the project directory (followed too)
};

// A service that runs a ready-made image.
struct ImageService {
  std::string service;
  std::string image;  // as the document gives it after interpolation
};

// One thing in the project the platform does not act on.
struct Dropped {
  std::string service;  // empty for a top-level key
  std::string key;
  std::string reason;  // may be empty

  // `service "web": key "volumes[/data]": <reason>` or `top-level key "x"`.
  std::string string() const;
  bool operator==(const Dropped&) const = default;
};

// One image a build starts from.
struct BaseImage {
  std::string name;   // the name the build refers to it by
  std::string image;  // the reference to fetch
  bool operator==(const BaseImage&) const = default;
};

// What one service took from this shell's environment: names only.
struct ShellVariables {
  std::string service;
  std::vector<std::string> environment;  // environment entries listed without a value
  std::vector<std::string> buildArgs;    // build args listed without a value
};

// The user's choice of a partial deploy: a profile or a list of services, not both.
struct Selection {
  std::string profile;
  std::vector<std::string> services;

  base::Result<void> validate() const;
};

struct Bundle {
  std::string projectName;
  std::string projectDir;  // absolute
  std::string composeYAML;
  std::vector<std::string> serviceNames;  // sorted by byte order
  bool partial = false;
  std::vector<Context> contexts;  // service-name order
  std::vector<ImageService> pullImages;
  std::vector<MountSecret> mountSecrets;
  std::vector<Dropped> droppedMounts;
  std::vector<ShellVariables> shellVariables;  // service-name order; services that took none left out
  std::vector<LocalFile> localFiles;

  // Bytes the upload's progress counts: document, context archives (additional
  // local contexts included), build and mount secret values. Forwarded images are
  // not counted.
  int64_t size() const;
};

}  // namespace tess::bundle
