#pragma once

// How a change of a running session's target reaches whoever announces its progress: the
// service registers one as shared state, and the timer asks it to forget what it announced.

#include "core/util/uuid.hpp"

namespace lumenwick::desktop {

class MilestoneReset {
 public:
  virtual ~MilestoneReset() = default;
  // Forgets the progress and overrun milestones reached by the session, so they are worked out
  // again for its new target. May take locks of its own; never the ActiveSession lock.
  virtual void forget_milestones(const util::Uuid& session_id) = 0;
};

}  // namespace lumenwick::desktop
