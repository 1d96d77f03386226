// The statuses the stages declare: the text the status line shows, its kind and its file.
#include "calib/Progress.h"

#include <gtest/gtest.h>

namespace calibrella {
namespace {

TEST(StatusEvent, TextKindAndFileOfEachStep) {
  struct Case {
    StatusEvent event;
    const char* text;
    StatusKind kind;
    const char* file;
  } cases[] = {
      {StatusEvent::Verifying("/n/b 1.fit"), "VERIFICANDO: /n/b 1.fit", StatusKind::kVerifying,
       "/n/b 1.fit"},
      {StatusEvent::Reading(true, "b.fit"), "LEYENDO BIAS: b.fit", StatusKind::kReadingBias,
       "b.fit"},
      {StatusEvent::Reading(false, "d.fit"), "LEYENDO DARK: d.fit", StatusKind::kReadingDark,
       "d.fit"},
      {StatusEvent::Computing(true, 0, 1535), "CALCULANDO BIAS: 0-1535", StatusKind::kComputingBias,
       ""},
      {StatusEvent::Computing(false, 63, 63), "CALCULANDO TÉRMICO: 63-63",
       StatusKind::kComputingThermal, ""},
      {StatusEvent::Writing("dk_005.fit"), "GRABANDO: dk_005.fit", StatusKind::kWriting,
       "dk_005.fit"},
      {StatusEvent::Finished(), "Proceso finalizado", StatusKind::kFinished, ""},
      {StatusEvent::StoppedByFindings(), "Proceso no terminado por errores",
       StatusKind::kStoppedByFindings, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.event.text, c.text);
    EXPECT_EQ(c.event.kind, c.kind);
    EXPECT_EQ(c.event.file, c.file);
  }
  EXPECT_STREQ(StageName(Stage::kMasterTermico), "Master Térmico");
  EXPECT_STREQ(StageName(Stage::kHaceDarks), "Hace Darks");
}

}  // namespace
}  // namespace calibrella
