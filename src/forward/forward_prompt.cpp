/*
 * Builds the yes-or-no questions shown before forwarding a local image: the services are quoted
 * and joined with commas, the verb agrees with their count, and the two prompts differ only in the
 * relation to the image and in what gets scanned.
 */
#include "forward/forward_prompt.h"

#include <fmt/format.h>

#include "base/text_format.h"

namespace tess::forward {

std::string quoteList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += base::quote(n);
  }
  return out;
}

std::string forwardPrompt(const std::string& ref, const std::vector<std::string>& services) {
  // Exactly one service takes the singular; zero or several take the plural.
  auto who = services.size() == 1 ? fmt::format("Service {} uses", quoteList(services))
                                  : fmt::format("Services {} use", quoteList(services));
  return fmt::format(
      "{} {}, which the platform may not be able to pull on its own.\n"
      "Forward the copy on this machine? (uploaded once, as-is \u2014 not yet scanned for malware)",
      who, base::quote(ref));
}

// Used when the image is only a build base, so the text says the built image is scanned.
std::string baseImagePrompt(const std::string& ref, const std::vector<std::string>& services) {
  auto who = services.size() == 1 ? fmt::format("Service {} builds FROM", quoteList(services))
                                  : fmt::format("Services {} build FROM", quoteList(services));
  return fmt::format(
      "{} {}, which the platform may not be able to pull on its own.\n"
      "Forward the copy on this machine? (uploaded once, as-is \u2014 the image it builds is scanned)",
      who, base::quote(ref));
}

}  // namespace tess::forward
