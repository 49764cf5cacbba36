// SPDX-License-Identifier: MIT
// Readers and their locks. The readers that OpenUSB opens share the
// process-wide link; each reader that kelvo_open opens has a link of its own
// (state, driver, lock), found by its handle. Every exchange runs holding its
// link's lock, so exchanges on one reader never interleave and exchanges on
// different readers run in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "library/link/state.h"

namespace kelvo {

struct Link {
  std::recursive_mutex lock;
  LinkState state;
  int32_t handle = 0;
  bool closed = false;  // set under the lock by the close
};

// Holds the lock of the link that `handle` names (the process-wide one for
// a handle that kelvo_open did not return) while it lives; link_state() on
// this thread is that link's state meanwhile. Guards nest on one thread.
class ReaderLock {
 public:
  explicit ReaderLock(int32_t handle);
  explicit ReaderLock(std::shared_ptr<Link> link);
  ~ReaderLock();
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;
  // false once the reader of kelvo_open it names has been closed.
  bool open() const { return !link_->closed; }
  Link& link() { return *link_; }
  // Records this link as the calling thread's last reader (an exchange).
  void mark_used();

 private:
  std::shared_ptr<Link> link_;
  Link* outer_;
};

// The process-wide link of the readers that OpenUSB opens.
std::shared_ptr<Link> process_link();

// The readers of kelvo_open, by handle.
void register_reader(std::shared_ptr<Link> link);
std::shared_ptr<Link> registered_reader(int32_t handle);
// Removes the link's entry, unless its number has another link by now.
void unregister_reader(const Link& link);

// The link of the calling thread's last exchange (the process-wide one
// until it has used a reader of kelvo_open): what the handle-less getters
// report.
std::shared_ptr<Link> last_used_link();

}  // namespace kelvo
