// The statuses the stages declare: the text the status line shows, its kind, its file and
// its place among the stage's steps.
#include "calib/Progress.h"

#include <gtest/gtest.h>

namespace calibrella {
namespace {

// Verifying, Reading and Writing carry the given step and count unchanged, and neither shows in
// the text. Computing is given the last column instead, counted from zero, so its steps are one
// more: 0-1535 makes 1536 steps, and 63-63 is step 63 of 64. The leading flag chooses bias or
// dark, in both text and kind. Computing and the two closing events name no file, and the closing
// ones have no steps either.
TEST(StatusEvent, TextKindAndFileOfEachStep) {
  struct Case {
    StatusEvent event;
    const char* text;
    StatusKind kind;
    const char* file;
    uint64_t step, steps;
  } cases[] = {
      {StatusEvent::Verifying("/n/b 1.fit", 12, 24), "VERIFICANDO: /n/b 1.fit",
       StatusKind::kVerifying, "/n/b 1.fit", 12, 24},
      {StatusEvent::Reading(true, "b.fit", 0, 10), "LEYENDO BIAS: b.fit", StatusKind::kReadingBias,
       "b.fit", 0, 10},
      {StatusEvent::Reading(false, "d.fit", 9, 10), "LEYENDO DARK: d.fit", StatusKind::kReadingDark,
       "d.fit", 9, 10},
      {StatusEvent::Computing(true, 0, 1535), "CALCULANDO BIAS: 0-1535", StatusKind::kComputingBias,
       "", 0, 1536},
      {StatusEvent::Computing(false, 63, 63), "CALCULANDO TÉRMICO: 63-63",
       StatusKind::kComputingThermal, "", 63, 64},
      {StatusEvent::Writing("dk_005.fit", 0, 14), "GRABANDO: dk_005.fit", StatusKind::kWriting,
       "dk_005.fit", 0, 14},
      {StatusEvent::Finished(), "Proceso finalizado", StatusKind::kFinished, "", 0, 0},
      {StatusEvent::StoppedByFindings(), "Proceso no terminado por errores",
       StatusKind::kStoppedByFindings, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.event.text, c.text);
    EXPECT_EQ(c.event.kind, c.kind);
    EXPECT_EQ(c.event.file, c.file);
    EXPECT_EQ(c.event.step, c.step);
    EXPECT_EQ(c.event.steps, c.steps);
  }
  // Compared byte by byte, so the accented name must keep the encoding of this source.
  EXPECT_STREQ(StageName(Stage::kMasterTermico), "Master Térmico");
  EXPECT_STREQ(StageName(Stage::kHaceDarks), "Hace Darks");
}

}  // namespace
}  // namespace calibrella
