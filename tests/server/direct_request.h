// Requests as bytes and answers as the front writes them, for tests that talk to the routes on
// their own thread (DirectServer, AnswerInMemory).
#pragma once

#include <string>

namespace quelar::server::testing {

struct Reply {
  int status = 0;
  std::string head;  // the status line and the headers
  std::string body;
};

// The status, headers and body of an answer as the front writes it.
inline Reply Read(const std::string& answer) {
  Reply r;
  if (answer.size() < 12) return r;
  r.status = std::stoi(answer.substr(9, 3));
  auto end = answer.find("\r\n\r\n");
  r.head = answer.substr(0, end);
  if (end != std::string::npos) r.body = answer.substr(end + 4);
  return r;
}

// A request with a Content-Length unless it is a DELETE; `extra` is more header lines, each
// ending in CRLF.
inline std::string Request(const std::string& method, const std::string& path, const std::string& body,
                           const std::string& token = "", const std::string& extra = "") {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
  if (!token.empty()) out += "Token: " + token + "\r\n";
  if (method != "DELETE") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace quelar::server::testing
