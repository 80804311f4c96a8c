/*
 * Recognises this machine's own names: "localhost" in any case, any IPv4 address whose first octet
 * is 127, or the IPv6 loopback address.
 */
#include "base/loopback_host.h"

#include <arpa/inet.h>

#include <string>

#include "base/ascii_case.h"

namespace quenzil::base {

bool is_loopback_host(std::string_view host) {
  if (equals_ignoring_ascii_case(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  // For AF_INET, inet_pton accepts only four dotted decimal parts, so a short form such as "127.1"
  // is not recognised.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace quenzil::base
