#include <string>
#include <string_view>

#include "storage/storage.h"

namespace quelar::storage {

// ASCII only: the names an account may have are ASCII, and a rule that knew other alphabets would
// have to agree with every engine's idea of them.
std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace quelar::storage
