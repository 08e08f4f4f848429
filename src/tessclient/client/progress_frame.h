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
  int64_t By = 0;
};

// One frame of the stream. A frame normally carries one kind of news.
struct ProgressFrame {
  DeploymentStatus Status;
  std::string Service;
  std::string Line;
  bool Ping = false;
  std::string End;
  std::optional<client::Failure> Failure;
  std::vector<Endpoint> Endpoints;
  std::vector<DeploymentDatabase> Databases;
  std::optional<client::Superseded> Superseded;
};

// A line of the stream as a frame; none when it is not a JSON object that fits.
std::optional<ProgressFrame> decodeProgressFrame(std::string_view line);

}  // namespace tess::client
