#include "storage/pg_uri.h"

namespace quelar::storage {

bool IsPostgresUri(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string RedactUri(const std::string& uri) {
  auto scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  std::string rest = uri.substr(scheme + 3);
  rest = rest.substr(0, rest.find('?'));
  auto at = rest.rfind('@', rest.find('/'));
  if (at != std::string::npos) {
    auto colon = rest.find(':');
    if (colon < at) rest = rest.substr(0, colon) + rest.substr(at);
  }
  return uri.substr(0, scheme + 3) + rest;
}

bool UriHasPassword(const std::string& uri) {
  if (RedactUri(uri.substr(0, uri.find('?'))) != uri.substr(0, uri.find('?'))) return true;
  auto q = uri.find('?');
  if (q == std::string::npos) return false;
  std::string query = "&" + uri.substr(q + 1);
  return query.find("&password=") != std::string::npos;
}

}  // namespace quelar::storage
