// The share of a command's work done, as the status events tell it: each kind of step weighed
// in frame files read or written, the stages in their order, never going back.
#include "ui/ProgressGauge.h"

#include <gtest/gtest.h>

namespace calibrella::test {
namespace {

CalibrationInputs Lists(size_t bias, size_t darks, size_t times) {
  CalibrationInputs in;
  in.bias.assign(bias, "b.fit");
  in.darks.assign(darks, "d.fit");
  in.times.assign(times, "5");
  return in;
}

TEST(ProgressGauge, ProcesoAdvancesThroughEveryStageInProportionToItsWork) {
  // 10 + 10 frames, 14 times: 20 headers verified (1 frame's work), 10 frames opened (0.5)
  // then read and computed (10 + 1), the same for the darks, 14 files: 38 in all.
  ProgressGauge gauge(
      {Stage::kVerifica, Stage::kMasterBias, Stage::kMasterTermico, Stage::kHaceDarks},
      Lists(10, 10, 14));
  const struct {
    StatusEvent event;
    double done;
    bool a_step = true;  // one of the command's steps: the share is given
  } kSteps[] = {
      {StatusEvent::Verifying("b.fit", 0, 20), 0},
      {StatusEvent::Verifying("d.fit", 10, 20), 0.5 / 38},
      {StatusEvent::Reading(true, "b.fit", 0, 10), 1.0 / 38},
      {StatusEvent::Reading(true, "b.fit", 9, 10), 1.45 / 38},
      {StatusEvent::Computing(true, 2, 3), 7.0 / 38},
      {StatusEvent::Reading(false, "d.fit", 5, 10), 12.75 / 38},
      {StatusEvent::Computing(false, 0, 99), 13.0 / 38},
      {StatusEvent::Writing("dk_005.fit", 7, 14), 31.0 / 38},
      {StatusEvent::StoppedByFindings(), 31.0 / 38, false},        // not a step: no change
      {StatusEvent::Verifying("b.fit", 3, 20), 31.0 / 38, false},  // never back
      {StatusEvent::Finished(), 1},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.event.text);
    const std::optional<double> done = gauge.Advance(step.event);
    ASSERT_EQ(done.has_value(), step.a_step);
    if (done) {
      EXPECT_DOUBLE_EQ(*done, step.done);
    }
    EXPECT_DOUBLE_EQ(gauge.Done(), step.done);
  }
}

TEST(ProgressGauge, OneStageAloneAndListsWithNothingToDo) {
  ProgressGauge darks({Stage::kHaceDarks}, Lists(10, 10, 14));
  EXPECT_EQ(darks.Advance(StatusEvent::Reading(true, "b.fit", 5, 10)), std::nullopt);  // not its
  EXPECT_EQ(darks.Advance(StatusEvent::Writing("dk_045.fit", 7, 14)), 0.5);

  // A master of empty lists: only the computing pass weighs; a step past its count is the
  // whole of it.
  ProgressGauge bias({Stage::kMasterBias}, Lists(0, 0, 0));
  EXPECT_EQ(bias.Advance(StatusEvent::Computing(true, 1, 3)), 0.25);
  StatusEvent beyond = StatusEvent::Computing(true, 1, 3);
  beyond.step = 9;
  EXPECT_EQ(bias.Advance(beyond), 1);

  ProgressGauge nothing({Stage::kVerifica}, Lists(0, 0, 0));
  EXPECT_EQ(nothing.Advance(StatusEvent::Verifying("b.fit", 0, 0)), 0);
}

}  // namespace
}  // namespace calibrella::test
