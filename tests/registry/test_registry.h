// A real registry (Debian's docker-registry) on a loopback port for tests, and a
// pusher that builds small images and stores them through the registry API.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/sha256.h"
#include "base/base64.h"
#include "net/http_client.h"

extern "C" char** environ;

namespace tess::testing {

// "user" / "pw", hashed with bcrypt at a low cost so each check is quick.
inline constexpr const char* kRegistryUser = "user";
inline constexpr const char* kRegistryPassword = "pw";
inline constexpr const char* kRegistryHtpasswd = "user:$2b$04$g1BuLCSDsbs916x25du1J.Ii7sRraWKOd3m1joqOXC1AZBzHPkKz6\n";

inline int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

inline std::string basicAuth(const std::string& user, const std::string& pw) {
  return "Basic " + base::base64Encode(user + ":" + pw);
}

// How a token-auth registry is set up: the realm clients get tokens from, the
// service and issuer the tokens must name, the certificate they are signed under,
// and a token good for pushing the test's images.
struct TokenAuth {
  std::string realm, service, issuer, rootCertBundle, pushToken;
};

class TestRegistry {
public:
  // withAuth: basic auth against an htpasswd file with the user above.
  explicit TestRegistry(bool withAuth) {
    makeDir();
    std::string auth;
    if (withAuth) {
      std::ofstream(dir_ / "htpasswd") << kRegistryHtpasswd;
      auth = "auth:\n  htpasswd:\n    realm: test\n    path: " + (dir_ / "htpasswd").string() + "\n";
      auth_ = basicAuth(kRegistryUser, kRegistryPassword);
    }
    launch(auth);
  }
  // Bearer tokens from an outside realm, which the registry checks against the
  // certificate bundle.
  explicit TestRegistry(const TokenAuth& t) {
    makeDir();
    auth_ = "Bearer " + t.pushToken;
    launch("auth:\n  token:\n    realm: " + t.realm + "\n    service: " + t.service + "\n    issuer: " + t.issuer +
          "\n    rootcertbundle: " + t.rootCertBundle + "\n");
  }
  ~TestRegistry() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return "http://" + host(); }

  // Stores a blob and returns its digest.
  std::string pushBlob(const std::string& repo, const std::string& data) {
    auto digest = "sha256:" + archive::sha256Hex(data);
    auto start = send("POST", url() + "/v2/" + repo + "/blobs/uploads/", "", "");
    if (start.first != 202) throw std::runtime_error("blob upload start: " + std::to_string(start.first));
    auto loc = start.second;
    if (loc.starts_with("/")) loc = url() + loc;
    loc += (loc.find('?') == std::string::npos ? "?" : "&") + std::string("digest=") + digest;
    auto put = send("PUT", loc, data, "application/octet-stream");
    if (put.first != 201) throw std::runtime_error("blob upload: " + std::to_string(put.first));
    return digest;
  }
  // Stores a manifest under a tag (or its digest) and returns its digest.
  std::string pushManifest(const std::string& repo, const std::string& tag, const std::string& body,
                           const std::string& mediaType) {
    auto r = send("PUT", url() + "/v2/" + repo + "/manifests/" + tag, body, mediaType);
    if (r.first != 201) throw std::runtime_error("manifest upload: " + std::to_string(r.first));
    return "sha256:" + archive::sha256Hex(body);
  }

  struct Pushed {
    std::string digest, body;
  };
  // A one-layer image for a platform: the layer, its config, the OCI manifest.
  Pushed pushImage(const std::string& repo, const std::string& tag, const std::string& arch,
                   const std::string& layerBytes) {
    auto layer = pushBlob(repo, layerBytes);
    nlohmann::ordered_json cfg{{"architecture", arch}, {"os", "linux"},
                               {"rootfs", {{"type", "layers"}, {"diff_ids", {layer}}}}};
    auto cfgText = cfg.dump();
    auto cfgDigest = pushBlob(repo, cfgText);
    nlohmann::ordered_json m{
        {"schemaVersion", 2},
        {"mediaType", "application/vnd.oci.image.manifest.v1+json"},
        {"config", {{"mediaType", "application/vnd.oci.image.config.v1+json"}, {"digest", cfgDigest}, {"size", cfgText.size()}}},
        {"layers",
         {{{"mediaType", "application/vnd.oci.image.layer.v1.tar+gzip"}, {"digest", layer}, {"size", layerBytes.size()}}}}};
    auto body = m.dump();
    auto d = pushManifest(repo, tag, body, "application/vnd.oci.image.manifest.v1+json");
    return {d, body};
  }
  // A two-platform index (amd64 and arm64) under tag; returns its digest.
  std::string pushIndex(const std::string& repo, const std::string& tag) {
    auto amd = pushImage(repo, "amd64", "amd64", "layer for amd64");
    auto arm = pushImage(repo, "arm64", "arm64", "layer for arm64");
    auto entry = [](const Pushed& p, const char* arch) {
      return nlohmann::ordered_json{{"mediaType", "application/vnd.oci.image.manifest.v1+json"},
                                    {"digest", p.digest},
                                    {"size", p.body.size()},
                                    {"platform", {{"architecture", arch}, {"os", "linux"}}}};
    };
    nlohmann::ordered_json idx{{"schemaVersion", 2},
                               {"mediaType", "application/vnd.oci.image.index.v1+json"},
                               {"manifests", {entry(amd, "amd64"), entry(arm, "arm64")}}};
    return pushManifest(repo, tag, idx.dump(), "application/vnd.oci.image.index.v1+json");
  }

private:
  void makeDir() {
    char tmpl[] = "/tmp/tess-registry-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    port_ = freeLoopbackPort();
  }
  void launch(const std::string& authConfig) {
    std::ofstream cfg(dir_ / "config.yml");
    cfg << "version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n    rootdirectory: " << (dir_ / "data").string()
        << "\nhttp:\n  addr: 127.0.0.1:" << port_ << "\n"
        << authConfig;
    cfg.close();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string exe = "/usr/bin/docker-registry", serve = "serve", conf = (dir_ / "config.yml").string();
    char* argv[] = {exe.data(), serve.data(), conf.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ) != 0) throw std::runtime_error("spawn registry");
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 200; ++i) {
      net::Request req;
      req.url = url() + "/v2/";
      if (net::HttpClient().send(std::move(req))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("registry did not start");
  }

  std::pair<int, std::string> send(const std::string& method, const std::string& url, const std::string& body,
                                   const std::string& contentType) {
    net::Request req;
    req.method = method;
    req.url = url;
    if (!auth_.empty()) req.headers.emplace_back("Authorization", auth_);
    if (!contentType.empty()) req.headers.emplace_back("Content-Type", contentType);
    req.body = net::stringBody(body);
    auto r = net::HttpClient(net::ClientOptions{.followRedirects = false}).send(std::move(req));
    if (!r) throw std::runtime_error(r.error().text());
    auto loc = (*r)->header("Location").value_or("");
    (void)(*r)->readAll(1 << 20);
    return {(*r)->status(), loc};
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string auth_;
};

}  // namespace tess::testing
