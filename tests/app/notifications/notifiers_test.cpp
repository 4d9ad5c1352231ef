/*
 * Checks, by recording the calls made, that a request for types changes just the next opponent
 * team announcement.
 */
#include "app/notifications/notifiers.hpp"

#include <gtest/gtest.h>

#include "async_test.hpp"
#include "recording_notifier.hpp"

namespace arenavox::app::notifications {
namespace {

using testing::run_async;

TEST(OpponentTeamNotifier, ATypeRequestAppliesToTheNextAnnouncementOnly) {
  testing::RecordingNotifier recording;
  OpponentTeamNotifier notifier(recording);
  const Team two(2);

  run_async(notifier.notify(two));
  notifier.request_type();
  // Requests do not add up: two of them give one announcement with types, and the one after it is
  // plain again.
  notifier.request_type();
  run_async(notifier.notify(two));
  run_async(notifier.notify(two));
  run_async(notifier.notify({}));

  EXPECT_EQ(recording.calls, (std::vector<std::string>{"opponent_team(2)", "opponent_team(2, types)",
                                                       "opponent_team(2)", "opponent_team(0)"}));
}

}  // namespace
}  // namespace arenavox::app::notifications
