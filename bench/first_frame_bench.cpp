// From exec to the first frame on the screen: starts the real game under the current X display
// and watches the root window until the title's start prompt appears, a few times. A measured
// run, not a Google Benchmark: the figure is wall time across two processes.
//   first_frame_bench [runs]      (under xvfb-run; the game binary sits beside this one)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// True once the prompt's red shows inside its band of the letterboxed logical screen.
bool PromptShown(Display* d, int sw, int sh) {
  const double s = std::min(sw / 1100.0, sh / 700.0);
  const int x = static_cast<int>((sw - 1100 * s) / 2 + 230 * s);
  const int y = static_cast<int>((sh - 700 * s) / 2 + 221 * s);
  const int w = static_cast<int>(640 * s), h = static_cast<int>(32 * s);
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
  if (!img) return false;
  int red = 0;
  for (int j = 0; j < h; j += 2) {
    for (int i = 0; i < w; i += 2) {
      unsigned long p = XGetPixel(img, i, j);
      int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      red += r > 90 && g < 40 && b < 40;
    }
  }
  XDestroyImage(img);
  return red > 50;
}

// True once a top-level window titled "Quelar" is mapped.
bool WindowShown(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; i++) {
    XWindowAttributes attr;
    char* name = nullptr;
    if (XGetWindowAttributes(d, children[i], &attr) && attr.map_state == IsViewable &&
        XFetchName(d, children[i], &name) && name) {
      found = std::string(name) == "Quelar";
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "first_frame_bench: no X display (run it under xvfb-run)\n");
    return 1;
  }
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  std::string game = (std::filesystem::path(argv[0]).parent_path() / "quelar").string();
  auto home = std::filesystem::temp_directory_path() / ("quelar-ffb-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\n";

  std::vector<double> ms, windowMs;
  for (int r = 0; r < runs; r++) {
    std::fflush(stdout);  // the child must not inherit unwritten output
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("QUELAR_SCORE_URL", "", 1);
      unsetenv("XDG_DATA_HOME");  // the local top list goes under the temporary HOME
      freopen("/dev/null", "w", stdout);
      execl(game.c_str(), game.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    bool shown = false;
    double window = -1;
    while (Clock::now() - start < std::chrono::seconds(10)) {
      if (window < 0 && WindowShown(d)) {
        window = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
      if (PromptShown(d, sw, sh)) {
        shown = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (!shown) {
      std::fprintf(stderr, "run %d: no frame within 10 s\n", r + 1);
      return 1;
    }
    if (window < 0) window = took;  // mapped between two looks
    std::printf("run %d: window after %.0f ms, first frame after %.0f ms\n", r + 1, window, took);
    ms.push_back(took);
    windowMs.push_back(window);
    // Let the screen go back to black before the next run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::printf("exec to window: median %.0f ms over %d runs\n", Median(windowMs), runs);
  std::sort(ms.begin(), ms.end());
  std::printf("exec to first frame: median %.0f ms, best %.0f ms, worst %.0f ms over %d runs\n", ms[ms.size() / 2],
              ms.front(), ms.back(), runs);
  std::filesystem::remove_all(home);
  XCloseDisplay(d);
  return 0;
}
