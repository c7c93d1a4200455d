// The best scores of each version the server was started with, kept in memory and re-serialised on
// every insert, so that the list the game asks for after each run costs a lookup and a copy, never
// a query. Each entry is formatted once, when it joins a list; an insert only joins the formatted
// entries again. The set of versions is fixed, so that no client can make the server keep more.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/storage.h"

namespace quelar::server {

class TopList {
 public:
  // With `proven_only`, a list shows only scores whose replay was proven.
  TopList(int size, const std::vector<std::string>& versions, bool proven_only = false);

  // Fills the lists from the storage, replacing what they held: after a score was hidden or an
  // account disabled, the next score moves up. A score stored meanwhile is not lost: inserts wait
  // for the reload, so each lands either in what the storage answered or after it.
  void Load(storage::Storage& storage);
  // Adds what the storage lists now and this list lacks (scores other servers stored while their
  // announcements went missing); the server's scores are never deleted, so nothing is taken out.
  void Merge(storage::Storage& storage);
  bool Has(std::string_view version) const;
  // Places a stored score of a known version, if it ranks and is not listed yet (by id); the lists
  // stay trimmed to the size. A listed score whose proof changed is written again.
  void Insert(const storage::StoredScore& score);
  // Whether a score would be on its list if it were proven.
  bool WouldRank(const storage::StoredScore& score) const;
  // Whether the score of that id is on a list, proven.
  bool ListsProven(std::int64_t id) const;
  // The JSON array for a version, best first ("[]" when nobody played it); null for a version the
  // server does not keep.
  std::shared_ptr<const std::string> Json(std::string_view version) const;
  // The JSON array and its ETag (quoted), taken together so that they always match; both null for
  // a version the server does not keep. The tag is made when the list changes, not per request.
  std::pair<std::shared_ptr<const std::string>, std::shared_ptr<const std::string>> Listed(
      std::string_view version) const;
  std::vector<storage::StoredScore> Entries(const std::string& version) const;

 private:
  struct Version {
    std::vector<storage::StoredScore> entries;
    std::vector<std::string> rows;  // entries[i] as a JSON object
    std::shared_ptr<const std::string> json;
    std::shared_ptr<const std::string> tag;  // of json
  };
  // Makes the JSON array and its tag from the rows.
  static void Publish(Version& v);
  static std::string Row(const storage::StoredScore& score);
  static std::shared_ptr<const std::string> Join(const std::vector<std::string>& rows);

  const std::size_t size_;
  const bool proven_only_;
  mutable std::shared_mutex mu_;
  std::mutex write_mu_;                                   // orders Load and Insert; readers never take it
  std::map<std::string, Version, std::less<>> versions_;  // the keys never change
};

// A strong validator of a list's body: the same list gives the same tag on every instance.
std::string ListTag(std::string_view body);

// "2024-05-01T12:34:56.123456Z" for a count of microseconds since the Unix epoch.
std::string FormatRfc3339(std::int64_t date_us);

}  // namespace quelar::server
