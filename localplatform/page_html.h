// The pages a browser opens on the local platform: one layout, one stylesheet and
// one small script, all served from this server (the policy lets nothing else in).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "localplatform/request.h"

namespace tess::localplatform {

std::string htmlEscape(std::string_view s);
// A path segment or query value, percent-encoded.
std::string urlEscape(std::string_view s);

// An application/x-www-form-urlencoded body; the first value of each key.
std::map<std::string, std::string> parseFormBody(std::string_view body);

struct PageOptions {
  bool withScript = false;  // loads /assets/pages.js
};

// A whole page: the title, a navigation bar and the body (already HTML).
void sendPage(Reply& rep, int status, std::string_view title, std::string_view body, PageOptions options = {});

// /assets/pages.css and /assets/pages.js.
std::string_view pageStylesheet();
std::string_view pageScript();

}  // namespace tess::localplatform
