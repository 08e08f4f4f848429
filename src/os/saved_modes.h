// The terminal (or console) modes this process changed and has not put back yet,
// for both systems' terminal code: each change is put back once, by its own action
// or by restoreAll at exit, newest first, so nested changes unwind to the oldest
// saved mode.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tess::os {

template <class Handle, class Mode>
class SavedModes {
public:
  using Setter = void (*)(Handle, const Mode&);

  // One per process, never destroyed: it must outlive every static destructor at exit.
  static SavedModes& instance(Setter set) {
    static auto* modes = new SavedModes(set);
    return *modes;
  }

  // Remembers `saved` for h, then runs applyChange; the action puts `saved` back
  // once. None, and nothing remembered, when applyChange fails.
  std::optional<std::function<void()>> change(Handle h, const Mode& saved, const std::function<bool()>& applyChange) {
    uint64_t id;
    {
      std::lock_guard l(mu_);
      id = next_++;
      active_[id] = {h, saved};
    }
    if (!applyChange()) {
      std::lock_guard l(mu_);
      active_.erase(id);
      return std::nullopt;
    }
    return std::function<void()>([this, id] {
      std::lock_guard l(mu_);
      auto it = active_.find(id);
      if (it == active_.end()) return;  // restored already
      set_(it->second.first, it->second.second);
      active_.erase(it);
    });
  }

  void restoreAll() {
    std::lock_guard l(mu_);
    for (auto it = active_.rbegin(); it != active_.rend(); ++it) set_(it->second.first, it->second.second);
    active_.clear();
  }

private:
  explicit SavedModes(Setter set) : set_(set) {}

  Setter set_;
  std::mutex mu_;
  std::map<uint64_t, std::pair<Handle, Mode>> active_;  // by order of change
  uint64_t next_ = 0;
};

}  // namespace tess::os
