// SPDX-License-Identifier: MIT
#include "library/link/reader.h"

#include <map>

namespace kelvo {
namespace {

// The link whose lock the calling thread holds (innermost guard).
thread_local Link* t_current = nullptr;
// The link of the calling thread's last guard.
thread_local std::shared_ptr<Link> t_last;

std::mutex g_registry_lock;
std::map<int32_t, std::shared_ptr<Link>>& registry() {
  static std::map<int32_t, std::shared_ptr<Link>> readers;
  return readers;
}

}  // namespace

std::shared_ptr<Link> process_link() {
  static const std::shared_ptr<Link> link = std::make_shared<Link>();
  return link;
}

LinkState& link_state() { return t_current ? t_current->state : process_link()->state; }

std::shared_ptr<Link> last_used_link() { return t_last ? t_last : process_link(); }

// An unknown handle gives a null pointer here, which the other constructor replaces with the
// process-wide link. The registry lock is already released by then, so waiting for a busy reader
// does not block lookups of others.
ReaderLock::ReaderLock(int32_t handle) : ReaderLock(registered_reader(handle)) {}

ReaderLock::ReaderLock(std::shared_ptr<Link> link) : link_(link ? std::move(link) : process_link()) {
  link_->lock.lock();
  outer_ = t_current;
  t_current = link_.get();
}

// t_last owns its link, so a link that has been closed and unregistered stays alive until this
// thread marks another one or ends.
void ReaderLock::mark_used() {
  if (t_last != link_) t_last = link_;
}

// Guards must end in reverse order, since each puts back the link that was current before it.
// link_ is released only after this body, so the mutex still exists when it is unlocked.
ReaderLock::~ReaderLock() {
  t_current = outer_;
  link_->lock.unlock();
}

void register_reader(std::shared_ptr<Link> link) {
  std::lock_guard<std::mutex> hold(g_registry_lock);
  // std::move is only a cast, so link->handle can still be read for the key. An entry already
  // under that handle is replaced.
  registry()[link->handle] = std::move(link);
}

std::shared_ptr<Link> registered_reader(int32_t handle) {
  std::lock_guard<std::mutex> hold(g_registry_lock);
  const auto it = registry().find(handle);
  return it == registry().end() ? nullptr : it->second;
}

void unregister_reader(const Link& link) {
  std::lock_guard<std::mutex> hold(g_registry_lock);
  const auto it = registry().find(link.handle);
  if (it != registry().end() && it->second.get() == &link) registry().erase(it);
}

}  // namespace kelvo
