// The host a URL names, as a connection dials it.
#pragma once

#include <string>
#include <string_view>

namespace tess::net {

// The authority's host: without userinfo, port and the brackets of an IPv6
// address; case kept. A URL without "scheme://" is read as an authority.
std::string urlHost(std::string_view url);

// Whether the URL (with its "scheme://") names a loopback address (127.0.0.0/8, ::1,
// ::ffff:127.x.y.z), "localhost" or a name under it.
bool isLoopback(std::string_view url);

// Whether what a request to the URL carries stays off the network in the clear: an
// https URL, or an http one to a loopback address.
bool isHTTPSOrLoopback(std::string_view url);

}  // namespace tess::net
