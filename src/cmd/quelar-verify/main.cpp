// quelar-verify: `quelar --verify` without the game around it, for machines and builds that have
// no window or sound (another processor under an emulator, WebAssembly under node). It takes the
// game's own command line for a verification, and compares two of its outputs:
//   quelar-verify --verify FILE [--trace] [--fields FROM[:TO]]
//   quelar-verify --compare FILE_A FILE_B
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "settings/commandline.h"
#include "verify/verify.h"

namespace {

bool readText(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

int compare(const char* a, const char* b) {
  std::string ta, tb;
  for (auto [path, text] : {std::pair{a, &ta}, std::pair{b, &tb}}) {
    if (!readText(path, text)) {
      std::fprintf(stderr, "quelar-verify: cannot read %s\n", path);
      return 2;
    }
  }
  std::string difference = quelar::verify::FirstDifference(ta, tb);
  if (difference.empty()) return 0;
  std::printf("%s\n", difference.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quelar;
  if (argc == 4 && std::string_view(argv[1]) == "--compare") return compare(argv[2], argv[3]);
  settings::CommandLine c = settings::ParseCommandLine(argc, argv);
  if (c.then == settings::CommandLine::Then::Fail) {
    std::fprintf(stderr, "%s\n", c.Problem.c_str());
    return 2;
  }
  if (c.then != settings::CommandLine::Then::Verify) {
    std::fputs(
        "usage: quelar-verify --verify FILE [--trace] [--fields FROM[:TO]]\n"
        "       quelar-verify --compare FILE_A FILE_B\n",
        c.then == settings::CommandLine::Then::ShowHelp ? stdout : stderr);
    return c.then == settings::CommandLine::Then::ShowHelp ? 0 : 2;
  }
  return verify::Verify(verify::RequestFrom(c), "quelar-verify", stdout, stderr);
}
