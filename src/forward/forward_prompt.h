// The words of the forwarding questions.
#pragma once

#include <string>
#include <vector>

namespace tess::forward {

// Each name quoted with escapes, joined by ", ".
std::string quoteList(const std::vector<std::string>& names);

// The question for a service image the services run.
std::string forwardPrompt(const std::string& ref, const std::vector<std::string>& services);

// The question for a base image the services build FROM.
std::string baseImagePrompt(const std::string& ref, const std::vector<std::string>& services);

}  // namespace tess::forward
