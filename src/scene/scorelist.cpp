/*
 * Lays out top-list entries as padded text and draws them, and checks the pad for any press. Ranks
 * come from the order of the list, which is not sorted here.
 */
#include "scene/scorelist.h"

#include <string>
#include <vector>

#include "input/input.h"
#include "platform/text.h"
#include "scene/resources.h"

namespace quelar::scene {

// With no pad set up the answer is false, and the buttons are not asked.
bool anyGamepadVirtualButtonJustPressed(input::Input& in) {
  auto& pad = in.GamepadConfig;
  if (!pad.IsGamepadIDInitialized()) return false;
  for (auto b : input::VirtualGamepadButtons) {
    if (pad.IsButtonJustPressed(b)) return true;
  }
  return false;
}

void drawScoreCaption(platform::Image& screen, const char* caption) {
  platform::DrawText(screen, caption, scoreFont, 250, 315, platform::RGBA{128, 128, 128, 255});
}

void drawScores(platform::Image& screen, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); i++) {
    platform::DrawText(screen, lines[i], scoreFont, 250, 350 + 30 * static_cast<int>(i),
                       platform::RGBA{255, 255, 255, 255});
  }
}

std::vector<std::string> FormatScoreLines(const std::vector<scores::score>& list) {
  std::vector<std::string> lines;
  lines.reserve(list.size());
  for (size_t i = 0; i < list.size(); i++) {
    lines.push_back(FormatScoreLine(static_cast<int>(i) + 1, list[i].Name, list[i].Points));
  }
  return lines;
}

std::string FormatScoreLine(int rank, const std::string& name, uint64_t points) {
  // "%2v - %-15s  %10v": widths count characters, not bytes, so pad by code points.
  auto width = [](const std::string& s) {
    size_t n = 0;
    // Skips UTF-8 continuation bytes, which look like 10xxxxxx: "Zoë" is 4 bytes but counts as 3,
    // so it gets 12 spaces.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::string r = std::to_string(rank);
  std::string p = std::to_string(points);
  std::string line;
  if (r.size() < 2) line.append(2 - r.size(), ' ');
  line += r + " - " + name;
  // The test also guards the unsigned subtraction, which would wrap round for a longer name. Such
  // a name is not cut; it pushes the points to the right.
  if (width(name) < 15) line.append(15 - width(name), ' ');
  line += "  ";
  if (p.size() < 10) line.append(10 - p.size(), ' ');
  line += p;
  return line;
}

}  // namespace quelar::scene
