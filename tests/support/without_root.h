// Root passes every permission check. WithoutRootsPass gives that up for the calling thread while it
// lives (capabilities are per thread), so that a folder or file without write permission refuses
// root as it refuses a player.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quelar::testsupport {

class WithoutRootsPass {
 public:
  WithoutRootsPass() {
    if (geteuid() != 0) return;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
    less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = syscall(SYS_capset, &header_, less) == 0;
  }
  ~WithoutRootsPass() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutRootsPass(const WithoutRootsPass&) = delete;
  WithoutRootsPass& operator=(const WithoutRootsPass&) = delete;
  // Whether permissions now bind this thread.
  bool Binds() const { return geteuid() != 0 || dropped_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};

}  // namespace quelar::testsupport
