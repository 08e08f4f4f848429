// When a dropped stream (a deploy's progress, a service's log) is joined again.
// Quick drops in a row count towards a limit and wait longer each time; a stream
// that lived kQuickDrop or longer starts the count again, and one that fell silent
// without a word counts as quick however long it was open. A platform that names
// when to come back (Retry-After) is asked again then, a few times.
#pragma once

#include <optional>

#include "base/clock.h"
#include "base/error.h"

namespace tess::cli {

inline constexpr base::Duration kQuickDrop = std::chrono::seconds(10);
inline constexpr int kRejoinLimit = 5;

// 0 s for the first rejoin, then 1, 2, 4, 8 s.
base::Duration backoff(int n);

class Rejoins {
public:
  explicit Rejoins(base::Clock& clock) : clock_(clock) {}

  // Just before each request of the stream.
  void joining() { start_ = clock_.now(); }
  // After a refusal: the wait it asked for, or none when it named none or the
  // platform asked too often.
  std::optional<base::Duration> askedToWait(const base::Error& err);
  // After a stream that had been answered dropped: the wait before joining again, or
  // none once the drops have passed the limit. `heard`: it brought news; `failure`:
  // how it ended, when it did not end cleanly.
  std::optional<base::Duration> dropped(bool heard, const base::Error* failure);

private:
  base::Clock& clock_;
  base::TimePoint start_{};
  int quickDrops_ = 0;
  int asked_ = 0;
};

}  // namespace tess::cli
