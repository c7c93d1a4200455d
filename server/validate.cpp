/*
 * Decides whether a client's JSON body can be taken as a score, a login or a new account, and
 * hands back either the filled record or one reason for refusing it. A body passes ParseObject
 * first, then type and length checks on its keys; a score goes on to the name, version and run
 * rules. The first broken rule ends the work, so a caller learns of one error at a time. No state
 * is kept between calls. The checks that take a why pointer write to it on refusal only, and it
 * must not be null.
 */
#include "validate.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "sim/loop.h"
#include "storage/score_record.h"

namespace quelar::server {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxDateBytes = 64;

bool IsTokenChar(char c) {
  // The ASCII ranges are spelled out so that the answer does not depend on the locale, as
  // std::isalnum would.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool IsPlainIdentifier(std::string_view s, std::size_t max_bytes) {
  // The loop below would pass an empty string, so it is refused here.
  if (s.empty() || s.size() > max_bytes) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Parses one top-level object and refuses a key given twice: the last one would silently win,
// and a record that says two things is not a record we want to guess about.
std::optional<json> ParseObject(std::string_view body, std::string* why) {
  std::set<std::string> seen;
  bool duplicate = false;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 means the keys of the outermost object. A repeat inside a nested object is not
    // noticed, but no field that the callers accept may hold an object.
    if (event == json::parse_event_t::key && depth == 1) {
      if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    // True keeps the parsed item; false would make the parser drop it from the result.
    return true;
  };
  json j;
  try {
    j = json::parse(body.begin(), body.end(), cb);
  } catch (const json::exception&) {
    *why = "body is not valid JSON";
    return std::nullopt;
  }
  if (duplicate) {
    *why = "a key is repeated";
    return std::nullopt;
  }
  if (!j.is_object()) {
    *why = "body is not a JSON object";
    return std::nullopt;
  }
  return j;
}

}  // namespace

bool ReadCount(const json& j, std::int64_t* out) {
  // The unsigned case must come first, because is_number_integer is true for unsigned values as
  // well. A value of 2^63 would pass there and turn negative when read as int64.
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    *out = static_cast<std::int64_t>(v);
    return true;
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (v < 0) return false;
    *out = v;
    return true;
  }
  // Floating-point numbers end here, among them integers too large for 64 bits, which the parser
  // stores as doubles.
  return false;
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // The lead byte gives the length and the top bits of the code point; each continuation byte
    // adds six more. For E2 82 AC, 0x02 grows to 0x82 and then to 0x20AC, the euro sign.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte first, an overlong lead (C0, C1) or past F4
    }
    // A sequence cut off by the end of the string is refused before its missing bytes are read.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F, a slash in three bytes,
    // and F4 90 80 80 to 0x110000, past the last code point.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;  // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;                            // surrogate
    if (cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

namespace {

// The code points of a string already known to be valid UTF-8.
template <typename F>
void ForEachCodePoint(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone and is not checked against the end of s, so a
    // string that IsValidUtf8 has not passed could be read past its end. The callback returns
    // false to stop early.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!f(cp)) return;
    i += len;
  }
}

// Unicode's Default_Ignorable_Code_Point set, which renderers draw as nothing: fillers that look
// like a blank name, variation selectors and tag characters that hide text inside a name.
bool IsDefaultIgnorable(std::uint32_t cp) {
  return cp == 0x00AD || cp == 0x034F || cp == 0x061C || (cp >= 0x115F && cp <= 0x1160) ||
         (cp >= 0x17B4 && cp <= 0x17B5) || (cp >= 0x180B && cp <= 0x180F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0x3164 ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFF8) ||
         (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A) || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

// Private-use code points look like whatever a font makes of them, often nothing.
bool IsPrivateUse(std::uint32_t cp) {
  return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) || (cp >= 0x100000 && cp <= 0x10FFFD);
}

// The combining blocks: marks drawn on the character before them. Stacked without limit they
// spill over the lines above and below ("zalgo" text).
bool IsCombiningMark(std::uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

// Blanks that may stand inside a name but may not be all of it. Tab and newline are absent because
// RefusedCodePoint turns them away as control characters.
bool IsSpace(std::uint32_t cp) {
  return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// A letter with more marks than this is drawn outside its line; real text needs at most three
// (Vietnamese stacks two).
constexpr int kMaxMarksOnOneBase = 3;

// Why a code point may not appear in a name, or nullptr when it may.
const char* RefusedCodePoint(std::uint32_t cp) {
  // The narrow groups are tested before IsDefaultIgnorable, which covers many of the same code
  // points, so that the player gets the more exact reason.
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return "name has a control character";
  if (cp == 0x2028 || cp == 0x2029) return "name has a line break";
  // Unicode's Bidi_Control set: marks, embeddings, overrides and isolates.
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
    return "name has a bidi control character";
  if ((cp >= 0x200B && cp <= 0x200D) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF || cp == 0x180E)
    return "name has a zero-width character";
  if (IsDefaultIgnorable(cp)) return "name has an invisible character";
  if (IsPrivateUse(cp)) return "name has a private-use character";
  // The mask finds the last two code points of every plane: 0xFFFE and 0xFFFF, but also 0x1FFFE
  // and 0x1FFFF.
  if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return "name has a non-character";
  return nullptr;
}

}  // namespace

bool IsAcceptableName(std::string_view name, std::string* why) {
  // The limit counts bytes, not characters: 22 characters of three bytes each make 66 and are too
  // many.
  if (name.size() > kMaxNameBytes) {
    *why = "name is longer than 64 bytes";
    return false;
  }
  if (!IsValidUtf8(name)) {
    *why = "name is not valid UTF-8";
    return false;
  }
  const char* refused = nullptr;
  int marks = 0;  // on the current base character
  bool only_spaces = true;
  ForEachCodePoint(name, [&](std::uint32_t cp) {
    refused = RefusedCodePoint(cp);
    if (IsCombiningMark(cp)) {
      // A letter with three marks passes and a fourth mark is refused. Marks at the very start of
      // a name count too, though they have no letter before them.
      if (++marks > kMaxMarksOnOneBase) refused = "name has too many accents on a letter";
    } else {
      marks = 0;
    }
    if (!IsSpace(cp)) only_spaces = false;
    return refused == nullptr;
  });
  // An empty name leaves only_spaces true, since the loop never ran, and needs its own test to
  // stay allowed.
  if (!refused && only_spaces && !name.empty()) refused = "name is only spaces";
  if (refused) {
    *why = refused;
    return false;
  }
  return true;
}

bool IsAcceptableVersion(std::string_view version) { return IsPlainIdentifier(version, kMaxVersionBytes); }

bool IsAcceptableUsername(std::string_view name) { return IsPlainIdentifier(name, kMaxUsernameBytes); }

bool IsAcceptableIdempotencyKey(std::string_view key) {
  if (key.size() < 16 || key.size() > 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::optional<std::string> CheckRun(std::int64_t points, std::int64_t hit, std::int64_t time_ns,
                                    std::int64_t max_run_ns) {
  // Negative values go first, because the bounds below assume counts from zero up.
  if (points < 0 || hit < 0 || time_ns < 0) return "a count is negative";
  if (time_ns > max_run_ns) return "time is longer than a run can last";
  // 128 bits throughout: every product below fits, whatever int64 a client sends.
  using Wide = __int128;
  constexpr Wide kSpareTicks = 5;
  // Multiplying before dividing keeps the ticks of a part of a second. At 60 ticks a second, a run
  // of 1.5 s allows 90 + 5 = 95 hits.
  if (Wide{hit} > Wide{time_ns} * sim::ticksPerSecond / 1'000'000'000 + kSpareTicks)
    return "more hits than the run had ticks";
  // floor(100 * t / 1e9) is floor(t / 1e7) for a whole t.
  Wide from_hits = Wide{points} - Wide{time_ns / 10'000'000};
  if (from_hits < -1 || from_hits > Wide{hit} * 10 + 1) return "points do not match hit and time";
  Wide rest = from_hits % 10;  // -1 stays -1, the only negative value left
  // A remainder of 1 or 9 is a multiple of 10 missed by one. In the same run 129 points leave 29
  // and pass, while 125 leave 25, whose remainder of 5 is refused.
  if (rest != 0 && rest != 1 && rest != 9 && rest != -1) return "points do not match hit and time";
  return std::nullopt;
}

bool IsAcceptableTicket(std::string_view ticket) {
  if (ticket.empty() || ticket.size() > kMaxTicketBytes) return false;
  // The two bounds also shut out every byte above 126, whether char is signed or not.
  return std::all_of(ticket.begin(), ticket.end(), [](char c) { return c > ' ' && c < 127 && c != '"' && c != '\\'; });
}

bool IsBase64(std::string_view text) {
  // Zero is a multiple of 4, so the empty text needs its own test; without it the index in the
  // padding loop would wrap around.
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  // Only the padding at the end is skipped, so an equals sign anywhere else fails as a foreign
  // character. In "QQ==" two characters are checked; "====" fails on its first.
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

Parsed<ScoreSubmission> ParseScore(std::string_view body, std::int64_t max_run_ns) {
  Parsed<ScoreSubmission> out;
  auto j = ParseObject(body, &out.error);
  if (!j) return out;
  auto fail = [&out](const char* why) {
    out.error = why;
    return out;
  };
  ScoreSubmission s;
  // Zero is a valid count and an empty name a valid name, so the values cannot show whether a key
  // was sent.
  bool has_points = false, has_hit = false, has_time = false, has_name = false, has_version = false;
  for (const auto& [key, value] : j->items()) {
    switch (storage::ScoreFieldNamed(key)) {
      case storage::ScoreField::Points:
        if (!ReadCount(value, &s.points)) return fail("points must be a non-negative integer");
        has_points = true;
        break;
      case storage::ScoreField::Hit:
        if (!ReadCount(value, &s.hit)) return fail("hit must be a non-negative integer");
        has_hit = true;
        break;
      case storage::ScoreField::Time:
        if (!ReadCount(value, &s.time_ns)) return fail("time must be a non-negative integer");
        has_time = true;
        break;
      case storage::ScoreField::Name:
        if (!value.is_string()) return fail("name must be a string");
        s.name = value.get<std::string>();
        has_name = true;
        break;
      case storage::ScoreField::Version:
        if (!value.is_string()) return fail("version must be a string");
        s.version = value.get<std::string>();
        has_version = true;
        break;
      case storage::ScoreField::Date:
        // Checked for type and length, then dropped: nothing is copied into the submission.
        if (!value.is_string() || value.get_ref<const std::string&>().size() > kMaxDateBytes)
          return fail("date must be a short string");
        break;
      case storage::ScoreField::Unknown:
        // These two keys are not among the fields that ScoreFieldNamed tells apart, so they are
        // matched here before a key is called unknown.
        if (key == kTicketKey) {
          if (!value.is_string() || !IsAcceptableTicket(value.get_ref<const std::string&>()))
            return fail("ticket must be a run ticket");
          s.ticket = value.get<std::string>();
        } else if (key == kReplayKey) {
          if (!value.is_string() || !IsBase64(value.get_ref<const std::string&>()))
            return fail("replay must be standard base64");
          s.replay = value.get<std::string>();
        } else {
          return fail("unknown key");
        }
    }
  }
  if (!has_points || !has_hit || !has_time || !has_name || !has_version) return fail("a key is missing");
  // Both checks above refuse an empty string, so an empty member can only mean that the key was
  // not sent.
  if (s.ticket.empty() != s.replay.empty()) return fail("a ticket and a replay come together");
  if (!IsAcceptableName(s.name, &out.error)) return out;
  if (!IsAcceptableVersion(s.version)) {
    out.error = "version must be 1-32 letters, digits, . _ or -";
    return out;
  }
  if (auto why = CheckRun(s.points, s.hit, s.time_ns, max_run_ns)) {
    out.error = std::move(*why);
    return out;
  }
  // The value is set here alone, so every earlier return leaves it empty beside its reason.
  out.value = std::move(s);
  return out;
}

namespace {

// A login's two strings and, where an account is asked for, an optional invite code.
Parsed<AccountRequest> ParseCredentials(std::string_view body, bool with_invite) {
  Parsed<AccountRequest> out;
  auto j = ParseObject(body, &out.error);
  if (!j) return out;
  // For a login this stays 0 even when an Invite was sent, and the size test below then refuses
  // the body for its third key.
  const std::size_t invite = with_invite && j->contains("Invite") ? 1 : 0;
  // With the exact size and the expected keys all present, there is no room for an unknown one.
  if (j->size() != 2 + invite || !j->contains("Username") || !j->contains("Password")) {
    out.error = with_invite ? "expected Username, Password and maybe Invite" : "expected exactly Username and Password";
    return out;
  }
  const json& user = (*j)["Username"];
  const json& pass = (*j)["Password"];
  if (!user.is_string() || !pass.is_string() || (invite && !(*j)["Invite"].is_string())) {
    out.error = invite ? "Username, Password and Invite must be strings" : "Username and Password must be strings";
    return out;
  }
  AccountRequest r{{user.get<std::string>(), pass.get<std::string>()}, {}};
  if (invite) r.invite = (*j)["Invite"].get<std::string>();
  // Only lengths are limited here. The characters of a user name are left to IsAcceptableUsername,
  // which this function does not call.
  if (r.login.username.size() > kMaxUsernameBytes || r.login.password.size() > kMaxPasswordBytes ||
      r.invite.size() > kMaxInviteBytes) {
    out.error = invite ? "Username, Password or Invite too long" : "Username or Password too long";
    return out;
  }
  out.value = std::move(r);
  return out;
}

}  // namespace

Parsed<LoginRequest> ParseLogin(std::string_view body) {
  auto parsed = ParseCredentials(body, false);
  Parsed<LoginRequest> out;
  out.error = std::move(parsed.error);
  // The invite is left behind; on failure there is no value to take the login from.
  if (parsed.value) out.value = std::move(parsed.value->login);
  return out;
}

Parsed<AccountRequest> ParseAccount(std::string_view body) { return ParseCredentials(body, true); }

bool IsAcceptableNewAccount(const LoginRequest& account, std::string* why) {
  const std::string& name = account.username;
  // IsAcceptableUsername alone would allow 1 to 64 bytes, so the narrower range for new names is
  // tested beside it.
  if (name.size() < kMinNewUsernameBytes || name.size() > kMaxNewUsernameBytes || !IsAcceptableUsername(name)) {
    *why = "a name is 3 to 24 letters, digits, '.', '_' or '-'";
    return false;
  }
  if (!IsValidUtf8(account.password)) {
    *why = "the password is not valid UTF-8";
    return false;
  }
  std::size_t characters = 0;
  // Counts the bytes that start a character, skipping continuation bytes, which is right only for
  // valid UTF-8, hence the check above. A two-byte letter such as é counts once, so ten of them
  // are enough.
  for (unsigned char c : account.password) characters += (c & 0xC0) != 0x80;
  if (characters < kMinPasswordCharacters) {
    *why = "the password needs at least 10 characters";
    return false;
  }
  return true;
}

std::string NormalizeInvite(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    // Only A to Z are changed and other bytes are kept as they are: "AB-12 cd" becomes "ab12cd".
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace quelar::server
