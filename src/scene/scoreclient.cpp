/*
 * Talks JSON over HTTPS to the score server through libcurl. login, getScores and post each fill a
 * Request and hand it to Exchange, which blocks until the transfer ends and gives back status and
 * body, or an error when the transfer itself failed. The settings, the CA bundle, the curl handle
 * and the login token are shared state without a lock, so calls must not overlap. A submission
 * sends the token as it stands, so loginUpdate has to succeed before post.
 */
#include "scene/scoreclient.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace quelar::scene {

// While this is empty, loginUpdate logs in; once it holds text, no further login is sent.
std::string token;

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

ScoreServerSettings& Settings() {
  static ScoreServerSettings s = [] {
    // getenv answers null for an unset name, and a std::string cannot be built from null, so an
    // unset variable reads as empty.
    auto env = [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v ? v : "");
    };
    return ScoreServerSettings{env("QUELAR_SCORE_URL"), env("QUELAR_SCORE_USERNAME"),
                               env("QUELAR_SCORE_PASSWORD"), env("QUELAR_SCORE_CA")};
  }();
  return s;
}

// The system's CA bundle plus the configured one, so that a self-hosted server's CA is trusted
// without losing the public ones.
const std::string& CABundle() {
  static std::string bundle;
  // Differs from an empty caFile, so the first call builds the bundle even when no extra CA is
  // configured. Later calls rebuild it only after the path has changed, not when the file's
  // contents have.
  static std::string builtFor = "\x01";
  if (builtFor != Settings().caFile) {
    builtFor = Settings().caFile;
    bundle.clear();
    for (const std::string& path : {std::string("/etc/ssl/certs/ca-certificates.crt"), builtFor}) {
      if (path.empty()) continue;
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      std::stringstream ss;
      ss << in.rdbuf();
      bundle += ss.str();
      // Keeps the last line of one PEM file apart from the first line of the next when a file ends
      // without a line break.
      bundle += "\n";
    }
  }
  return bundle;
}

struct Answer {
  long status = 0;
  std::string body;
};

// curl calls this once for each piece of the body, so the limit is tested against the sum so far:
// with 1,048,000 bytes held, a piece of 1,000 would pass 1,048,576 and ends the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t len = size * n;
  // Refusing here makes curl fail the transfer: an endless or huge answer is not read.
  if (body->size() + len > kMaxAnswerBytes) return 0;
  body->append(data, len);
  return len;
}

// Claims every byte as handled. With no write function set, curl would print the body to standard
// output.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// One handle for the whole run, so that the TLS connection is reused between requests.
CURL* Handle() {
  // The static initialiser runs curl_global_init once, before the first handle is made. If no
  // handle can be made, the null is kept and every later Exchange answers with an error.
  static CURL* handle = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return curl_easy_init();
  }();
  return handle;
}

struct Request {
  const char* method = "GET";
  std::string path;
  std::string body;
  std::vector<std::string> headers;
  long timeoutMs = 3000;
  bool readBody = true;
};

// Any HTTP status counts as an answer here, 404 and 500 included; an error means missing settings,
// no handle or a failed transfer. Callers that need a success go through ExchangeExpecting2xx.
Result<Answer> Exchange(const Request& req) {
  const auto& settings = Settings();
  if (settings.url.empty()) return Error("score server URL is not set");
  CURL* h = Handle();
  if (!h) return Error("cannot create an HTTP client");
  // Drops the options of the previous request, among them pointers to its freed header list and
  // its local body string, but keeps the open connection.
  curl_easy_reset(h);

  std::string url = settings.url + req.path;
  Answer answer;
  curl_slist* headers = nullptr;
  // Without this, curl would add "Expect: 100-continue" and a default Content-Type to POSTs.
  headers = curl_slist_append(headers, "Expect:");
  bool hasContentType = false;
  for (const auto& hd : req.headers) {
    headers = curl_slist_append(headers, hd.c_str());
    if (hd.rfind("Content-Type:", 0) == 0) hasContentType = true;
  }
  if (std::string(req.method) == "POST" && !hasContentType) {
    headers = curl_slist_append(headers, "Content-Type:");
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // With CURL_BLOB_COPY curl takes its own copy, so the handle does not depend on the static
  // bundle, which a change of settings rebuilds.
  curl_blob ca{const_cast<char*>(CABundle().data()), CABundle().size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeoutMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, req.timeoutMs);
  // Keeps curl from using signals for its time-outs, which would act on the whole process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A redirect is not followed but comes back with its 3xx status, which ExchangeExpecting2xx
  // turns into an error.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Lets curl refuse an answer by its announced length; Collect counts the bytes of one that
  // announces none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (std::string(req.method) == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps only the pointer, so req.body must stay alive and unchanged until the transfer is
    // done. The explicit size spares curl from looking for a terminating zero.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (req.readBody) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  } else {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  }

  CURLcode rc = curl_easy_perform(h);
  // The list may be freed only after the transfer, since curl reads it in place.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) return Error(std::string("score server: ") + curl_easy_strerror(rc));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// An exchange whose answer must be a success: an error page is no token, and a score the
// server did not take is not stored.
Result<Answer> ExchangeExpecting2xx(const Request& req, const char* what) {
  auto answer = Exchange(req);
  if (answer.err) return answer.err;
  if (answer.value.status < 200 || answer.value.status >= 300) {
    return Error(std::string("score server: ") + what + " answered with status " +
                 std::to_string(answer.value.status));
  }
  return answer;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The pattern fixes the digit counts, so stoi always gets two digits, and the ranges are tested
// afterwards. In "2024-05-06T07:08:09+02:00" groups 9 and 10 hold 02 and 00; after a Z they are
// unmatched, and stoi would throw on them, hence the test of matched.
bool IsRFC3339(const std::string& s) {
  static const std::regex re(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$)");
  std::smatch m;
  if (!std::regex_match(s, m, re)) return false;
  int mon = std::stoi(m[2]), day = std::stoi(m[3]), hh = std::stoi(m[4]), mm = std::stoi(m[5]),
      ss = std::stoi(m[6]);
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 59) return false;
  if (m[9].matched && (std::stoi(m[9]) > 23 || std::stoi(m[10]) > 59)) return false;
  return true;
}

Error Mismatch(const std::string& key) {
  return Error("score list: value of \"" + key + "\" does not fit its field");
}

// A null leaves the field at its value. The parser marks only non-negative whole numbers as
// unsigned, so -1, 5.0 and "5" are all refused.
Error DecodeUnsigned(const json& v, const std::string& key, uint64_t* out) {
  if (v.is_null()) return Error();
  if (!v.is_number_unsigned()) return Mismatch(key);
  *out = v.get<uint64_t>();
  return Error();
}

Error DecodeSigned(const json& v, const std::string& key, int64_t* out) {
  if (v.is_null()) return Error();
  if (v.is_number_unsigned()) {
    // Non-negative numbers are held as unsigned, so the range is tested before the cast:
    // 9223372036854775807 still fits, one more is refused. Only negative integers reach the code
    // below this branch.
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Mismatch(key);
    }
    *out = static_cast<int64_t>(v.get<uint64_t>());
    return Error();
  }
  if (!v.is_number_integer()) return Mismatch(key);
  *out = v.get<int64_t>();
  return Error();
}

Error DecodeString(const json& v, const std::string& key, std::string* out) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return Mismatch(key);
  *out = v.get<std::string>();
  return Error();
}

// Field names match in any letter case, and unknown ones are skipped. Keys are visited in byte
// order, so when an entry has both "Points" and "points" the lower-case one comes later and wins.
// A null entry gives a score of defaults.
Result<score> DecodeEntry(const json& e) {
  score s;
  if (e.is_null()) return s;
  if (!e.is_object()) return Error("score list: an entry is not an object");
  for (auto it = e.begin(); it != e.end(); ++it) {
    std::string key = Lower(it.key());
    const json& v = it.value();
    Error err;
    if (key == "points") {
      err = DecodeUnsigned(v, it.key(), &s.Points);
    } else if (key == "hit") {
      err = DecodeUnsigned(v, it.key(), &s.Hit);
    } else if (key == "time") {
      err = DecodeSigned(v, it.key(), &s.Duration);
    } else if (key == "name") {
      err = DecodeString(v, it.key(), &s.Name);
    } else if (key == "version") {
      err = DecodeString(v, it.key(), &s.Version);
    } else if (key == "date") {
      if (v.is_null()) {
        s.Date = "0001-01-01T00:00:00Z";
      } else if (!v.is_string() || !IsRFC3339(v.get<std::string>())) {
        err = Mismatch(it.key());
      } else {
        s.Date = v.get<std::string>();
      }
    }
    if (err) return err;
  }
  return s;
}

// Writes the text on one line, keys in the order they were set. Invalid UTF-8, as a name might
// hold, becomes the replacement character; the default handler would throw.
std::string Dump(const ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

// Takes effect with the next exchange. A token already held stays in use, even if the new settings
// name another server or user.
void SetScoreServerSettings(ScoreServerSettings settings) { Settings() = std::move(settings); }

std::string EncodeLoginRequest(const loginRequest& r) {
  ordered_json j;
  j["Username"] = r.Username;
  j["Password"] = r.Password;
  return Dump(j);
}

std::string EncodeScore(const score& s) {
  ordered_json j;
  j["points"] = s.Points;
  j["hit"] = s.Hit;
  j["time"] = s.Duration;
  j["name"] = s.Name;
  j["version"] = s.Version;
  j["date"] = s.Date;
  return Dump(j);
}

// A null answer gives nullopt, while [] gives an empty list. One entry that does not decode fails
// the whole list, so no partial list is returned.
Result<std::optional<std::vector<score>>> DecodeScores(const std::string& body) {
  json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error("score list: the answer is not JSON");
  if (j.is_null()) return std::optional<std::vector<score>>();
  if (!j.is_array()) return Error("score list: the answer is not a list");
  std::vector<score> list;
  list.reserve(j.size());
  for (const auto& e : j) {
    auto entry = DecodeEntry(e);
    if (entry.err) return entry.err;
    list.push_back(std::move(entry.value));
  }
  return std::optional<std::vector<score>>(std::move(list));
}

// Lets through tabs and printable ASCII. Reading the bytes as unsigned puts those of multi-byte
// UTF-8 above 0x7e, where they are refused; an empty value passes.
bool IsValidHeaderValue(const std::string& value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

Result<std::string> login() {
  const auto& s = Settings();
  Request req;
  req.method = "POST";
  req.path = "/login";
  req.body = EncodeLoginRequest(loginRequest{s.username, s.password});
  req.headers = {"Content-Type: application/json; charset=utf-8"};
  req.timeoutMs = kLoginTimeoutMs;
  auto answer = ExchangeExpecting2xx(req, "login");
  if (answer.err) return answer.err;
  return answer.value.body;
}

// Replaces the detailed error with the text meant for the player. A failure leaves the token
// empty, so the next call tries again and may block for up to kLoginTimeoutMs.
Error loginUpdate() {
  if (!token.empty()) return Error();
  auto t = login();
  token = t.err ? std::string() : t.value;
  if (t.err) return Error(kServerErrorText);
  return Error();
}

// The status is not looked at: the body alone decides, and a page that is not JSON fails in
// DecodeScores.
Result<std::optional<std::vector<score>>> getScores() {
  Request req;
  req.path = std::string("/score/") + scoreVersion;
  req.timeoutMs = kListTimeoutMs;
  auto answer = Exchange(req);
  if (answer.err) return answer.err;
  return DecodeScores(answer.value.body);
}

Error post(const component::Score& final, const std::string& name) {
  // libcurl would send a value with a line break as it is, splitting the header.
  if (!IsValidHeaderValue(token)) return Error("score server: the token cannot be sent");
  // Date is left alone, so a submission carries the zero time.
  score s;
  s.Points = final.Points;
  s.Hit = final.Hit;
  s.Duration = final.Duration;
  s.Name = name;
  s.Version = scoreVersion;
  Request req;
  req.method = "POST";
  req.path = "/score";
  req.body = EncodeScore(s);
  req.headers = {"Token: " + token};
  req.timeoutMs = kPostTimeoutMs;
  // Only the status decides whether the score was taken.
  req.readBody = false;
  return ExchangeExpecting2xx(req, "submission").err;
}

}  // namespace quelar::scene
