// One frame of a revision's progress stream: a line of newline-delimited JSON,
// decoded on its own so that a broken or hostile line costs only itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessclient/client/records.h"

namespace tess::client {

struct Superseded {
  int64_t by = 0;
};

// One frame of the stream. A frame normally carries one kind of news.
struct ProgressFrame {
  DeploymentStatus status;
  std::string service;
  std::string line;
  bool ping = false;
  std::string end;
  std::optional<client::Failure> failure;
  std::vector<Endpoint> endpoints;
  std::vector<DeploymentDatabase> databases;
  std::optional<client::Superseded> superseded;
};

// A line of the stream as a frame; none when it is not a JSON object that fits.
std::optional<ProgressFrame> decodeProgressFrame(std::string_view line);

}  // namespace tess::client
