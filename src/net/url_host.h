// The host a URL names, as a connection dials it.
#pragma once

#include <string>
#include <string_view>

namespace tess::net {

// The authority's host: without userinfo, port and the brackets of an IPv6
// address; case kept. A URL without "scheme://" is read as an authority.
std::string urlHost(std::string_view url);

}  // namespace tess::net
