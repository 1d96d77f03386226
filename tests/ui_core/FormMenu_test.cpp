// The main window's menu with no toolkit: its description, the options file, when each
// item can be chosen, and what each command does behind a recording view (the folder
// opened, the report written and opened, the masters and hot pixels saved, the options
// kept), under the run lock and through the general error handler.
#include "ui/FormMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "CalibTestSupport.h"
#include "TestFiles.h"
#include "calib/Calibration.h"
#include "ui/WindowOptions.h"
#include "ui_core/FormTestSupport.h"
#ifdef CALIBRELLA_WITH_REPORTS
#include "report/OutputPlan.h"
#endif

namespace calibrella::test {
namespace {

// The name must be one the menu has, since the item is returned by reference. EXPECT_NE is used
// because gtest's ASSERT macros cannot stand in a function that returns a value.
const menu::Item& Item(const char* name) {
  const menu::Item* item = menu::Find(name);
  EXPECT_NE(item, nullptr) << name;
  return *item;
}

// The items as a user finds them: enabled, and checked.
std::vector<bool> EnabledItems(const MainForm& form) {
  std::vector<bool> enabled;
  for (const menu::Item& item : menu::MainMenu())
    if (item.kind != menu::Kind::kSeparator) enabled.push_back(form.MenuEnabled(item));
  return enabled;
}

// A file's bytes with the card "DATE    = ..." (the time the file was written) blanked.
std::string WithoutDate(std::string bytes) {
  for (size_t at = 0; at + 80 <= bytes.size(); at += 80) {
    if (bytes.compare(at, 3, "END") == 0 && bytes[at + 3] == ' ') break;
    if (bytes.compare(at, 9, "DATE    =") == 0) bytes.replace(at, 80, std::string(80, ' '));
  }
  return bytes;
}

// The separator the program ends a chosen folder's name with.
#ifdef _WIN32
constexpr char kFolderEnd[] = "\\";
#else
constexpr char kFolderEnd[] = "/";
#endif

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(FormMenu, DescribesEachItemOnce) {
  std::set<std::string_view> names, keys;
  for (const menu::Item& item : menu::MainMenu()) {
    SCOPED_TRACE(std::string(item.name));
    // A repeated name makes insert report false. This comes before the switch, so separators need
    // distinct names too.
    EXPECT_TRUE(names.insert(item.name).second);
    switch (item.kind) {
      case menu::Kind::kCommand:
        EXPECT_FALSE(item.text.empty());
        EXPECT_NE(item.command, nullptr);
        // A command item must not carry an option as well, so an item either runs something or
        // switches something.
        EXPECT_EQ(item.option, nullptr);
        break;
      case menu::Kind::kCheck:
        EXPECT_FALSE(item.text.empty());
        EXPECT_NE(item.option, nullptr);
        // Keys are compared among the check items only, as two with one key could not be told
        // apart.
        EXPECT_TRUE(keys.insert(item.key).second);
        break;
      case menu::Kind::kSeparator:
        EXPECT_TRUE(item.text.empty());
        break;
    }
  }
  EXPECT_EQ(Item("MenuDarkFolder").text, "Abrir la carpeta de los darks");
  EXPECT_EQ(Item("MenuQualityReport").text, "Informe de calidad\xE2\x80\xA6");
  EXPECT_EQ(Item("MenuSaveMasters").text, "Guardar masters y p\xC3\xADxeles calientes\xE2\x80\xA6");
  EXPECT_EQ(Item("MenuProvenance").kind, menu::Kind::kCheck);
  EXPECT_EQ(Item("MenuRejectOutliers").kind, menu::Kind::kCheck);
  EXPECT_EQ(menu::Find("MenuNothing"), nullptr);
}

// Each case is parsed, written back over its own bytes and parsed again, so saving must not change
// what was read.
TEST(WindowOptionsFile, OffUnlessTheFileSaysOnAndOtherLinesKept) {
  struct Case {
    const char* name;
    std::string bytes;
    bool provenance, reject;
  } cases[] = {
      {"no file", "", false, false},
      {"both on, CR LF", "[Calibrella]\r\nprocedencia=1\r\nrechazar_atipicos=1\r\n", true, true},
      {"LF and no section", "rechazar_atipicos=1\nprocedencia=0", false, true},
      {"values other than 0 and 1 are left", "procedencia=si\r\nrechazar_atipicos= 1\r\n", false,
       false},
      {"unknown lines", "otra=1\r\n\r\n; nota\r\nprocedencia=1\r\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowOptions options = ParseOptions(c.bytes);
    EXPECT_EQ(options.provenance, c.provenance);
    EXPECT_EQ(options.reject_outliers, c.reject);
    // Written back: the options first, the other lines as they were.
    const std::string again = OptionsBytes(options, c.bytes);
    EXPECT_EQ(ParseOptions(again).provenance, c.provenance);
    EXPECT_EQ(ParseOptions(again).reject_outliers, c.reject);
  }
  EXPECT_EQ(OptionsBytes(WindowOptions{}, ""),
            "[Calibrella]\r\nprocedencia=0\r\nrechazar_atipicos=0\r\n");
  WindowOptions on;
  on.provenance = true;
  // The old procedencia line is replaced and not repeated, the section heading appears once, and
  // otra=1 moves below the two options.
  EXPECT_EQ(OptionsBytes(on, "[Calibrella]\r\notra=1\r\nprocedencia=0\r\n"),
            "[Calibrella]\r\nprocedencia=1\r\nrechazar_atipicos=0\r\notra=1\r\n");
}

using FormMenuTest = MainFormTest;

TEST_F(FormMenuTest, CheckItemsAreKeptInTheirOwnFileNeverInTheTimes) {
  WriteBytes(Path("tiempos.ini"), "10\r\n20\r\n");
  Start();
  const menu::Item& provenance = Item("MenuProvenance");
  const menu::Item& reject = Item("MenuRejectOutliers");
  EXPECT_FALSE(form->MenuChecked(provenance));  // off by default
  EXPECT_FALSE(form->MenuChecked(reject));
  EXPECT_FALSE(IsFile(kOptionsFile));
  form->MenuChoose(provenance);
  EXPECT_TRUE(form->MenuChecked(provenance));
  EXPECT_EQ(ReadBytes(Path(kOptionsFile)),
            "[Calibrella]\r\nprocedencia=1\r\nrechazar_atipicos=0\r\n");
  form->MenuChoose(reject);
  form->MenuChoose(provenance);
  EXPECT_EQ(ReadBytes(Path(kOptionsFile)),
            "[Calibrella]\r\nprocedencia=0\r\nrechazar_atipicos=1\r\n");
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false, true, false, true, false}));
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "10\r\n20\r\n");
  // Read at the next start; closing writes the times alone.
  view = FakeView();
  Start();
  EXPECT_FALSE(form->MenuChecked(provenance));
  EXPECT_TRUE(form->MenuChecked(reject));
  EXPECT_TRUE(form->OnCloseRequest());
  EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "10\r\n20\r\n");
}

TEST_F(FormMenuTest, AnOptionThatCannotBeKeptStaysAsItWas) {
  std::filesystem::create_directory(PathOf(Path(kOptionsFile)));  // a folder in its place
  Start();
  const menu::Item& provenance = Item("MenuProvenance");
  form->MenuChoose(provenance);
  EXPECT_FALSE(form->MenuChecked(provenance));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0].caption, kCaption);
  EXPECT_EQ(view.errors[0].text, "Cannot create file " + Path(kOptionsFile) + ".");
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
}

TEST_F(FormMenuTest, ItemsAreEnabledByTheirRulesAndNoneWhileACommandRuns) {
  Start();
  // Open the folder, the report, the masters, the two options.
  EXPECT_EQ(EnabledItems(*form), (std::vector<bool>{true, false, false, true, true}));
  FillFrameSet();
  EXPECT_EQ(EnabledItems(*form), (std::vector<bool>{true, true, false, true, true}));
  std::vector<std::vector<bool>> during;
  view.during_events = [&] {
    during.push_back(EnabledItems(*form));
    form->MenuChoose(Item("MenuProvenance"));  // slipped through: does nothing
  };
  form->Button2Click();
  ASSERT_FALSE(during.empty());
  for (const std::vector<bool>& enabled : during) EXPECT_EQ(enabled, std::vector<bool>(5, false));
  EXPECT_FALSE(form->MenuChecked(Item("MenuProvenance")));
#ifdef CALIBRELLA_WITH_REPORTS
  EXPECT_EQ(EnabledItems(*form), (std::vector<bool>{true, true, true, true, true}));
  // A run stopped by its findings leaves no masters to save.
  view.during_events = nullptr;
  view.lists[0].pop_back();
  form->Button2Click();
  EXPECT_EQ(view.status, kStoppedByFindingsText);
  EXPECT_EQ(EnabledItems(*form), (std::vector<bool>{true, true, false, true, true}));
#endif
}

TEST_F(FormMenuTest, PlainProcesoGathersNothing) {
  Start();
  FillFrameSet();
  bool observed = false;
  view.during_events = [&] { observed = observed || engine.Observer != nullptr; };
  form->Button2Click();
  EXPECT_EQ(view.status, kFinishedText);
  EXPECT_FALSE(observed);
  EXPECT_EQ(engine.Observer, nullptr);
  EXPECT_FALSE(IsFile("dk_informe.html"));
  EXPECT_FALSE(IsFile(kOptionsFile));
}

TEST_F(FormMenuTest, OpensTheDarkFilesFolder) {
  const std::string files = dir.Dir() + "datos/";
  Start(files);
  view.edit = "dk";
  EXPECT_EQ(form->DarkFolder(), files);
  form->MenuChoose(Item("MenuDarkFolder"));
  EXPECT_TRUE(std::filesystem::is_directory(PathOf(files)));  // made, as a run would
  EXPECT_EQ(view.opened, std::vector<std::string>{files});
  EXPECT_EQ(view.status, "Carpeta de los darks: " + files);
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
  // A base name with a folder of its own: that folder, when it is there.
  view.edit = "noche/dk";
  EXPECT_EQ(form->DarkFolder(), files + "noche/");
  EXPECT_EQ(form->ReportFile(), files + "noche/dk_informe.html");
  form->MenuChoose(Item("MenuDarkFolder"));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0].text, "No existe la carpeta " + files + "noche/.");
  EXPECT_EQ(view.opened.size(), 1u);
  // The system's refusal goes through the general error handler too.
  view.edit = "dk";
  view.open_fails = true;
  form->MenuChoose(Item("MenuDarkFolder"));
  ASSERT_EQ(view.errors.size(), 2u);
  EXPECT_EQ(view.errors[1].text, "El sistema no abre " + files + ".");
  EXPECT_FALSE(form->Running());
}

TEST_F(FormMenuTest, TheLastRunSaysWhereItsDarksWent) {
  Start();
  FillFrameSet();
  view.edit = "";
  EXPECT_EQ(form->ReportFile(), dir.Dir() + "informe.html");
  view.edit = "dk";
  form->Button2Click();
  view.edit = "otro/nombre";  // typed after the run: the run's files stay where they are
  EXPECT_EQ(form->DarkFolder(), dir.Dir());
  EXPECT_EQ(form->ReportFile(), dir.Dir() + "dk_informe.html");
}

#ifdef CALIBRELLA_WITH_REPORTS

TEST_F(FormMenuTest, QualityReportReadsTheFramesAgainAfterAPlainRun) {
  Start();
  FillFrameSet();
  form->Button2Click();
  view.statuses.clear();
  view.locks.clear();
  std::vector<bool> locked_during;
  view.during_events = [&] { locked_during.push_back(view.locked); };
  form->MenuChoose(Item("MenuQualityReport"));
  EXPECT_TRUE(view.errors.empty()) << view.errors[0].text;
  const std::string page = Path("dk_informe.html");
  ASSERT_TRUE(IsFile("dk_informe.html"));
  EXPECT_EQ(view.opened, std::vector<std::string>{page});
  EXPECT_EQ(view.status, "Informe de calidad: " + page);
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
  ASSERT_FALSE(locked_during.empty());
  EXPECT_EQ(locked_during, std::vector<bool>(locked_during.size(), true));
  // Each frame read again, with the stacking's texts; then the page.
  EXPECT_EQ(view.statuses.front(), "LEYENDO BIAS: " + view.lists[0].front());
  EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(),
                      "LEYENDO DARK: " + view.lists[1].back()),
            view.statuses.end());
  EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(), "GRABANDO: dk_informe.html"),
            view.statuses.end());
  const std::string html = ReadBytes(page);
  EXPECT_TRUE(Contains(html, "<html"));
  EXPECT_TRUE(Contains(html, kFinishedText));  // the run's outcome
  EXPECT_TRUE(Contains(html, "dark_9.fit"));
  EXPECT_TRUE(Contains(html, "dk_informe.html"));  // asked for, at the top
}

TEST_F(FormMenuTest, QualityReportBeforeAnyRunListsTheFrames) {
  Start();
  FillFrameSet();
  form->MenuChoose(Item("MenuQualityReport"));
  ASSERT_TRUE(view.errors.empty()) << view.errors[0].text;
  const std::string html = ReadBytes(Path("dk_informe.html"));
  EXPECT_TRUE(Contains(html, "bias_0.fit"));
  EXPECT_TRUE(Contains(html,
                       "Sin \xC2\xAB"
                       "Proceso\xC2\xBB en esta sesi\xC3\xB3n"));
}

TEST_F(FormMenuTest, QualityReportThatCannotBeWrittenShowsItsFile) {
  Start();
  FillFrameSet();
  form->Button2Click();
  std::filesystem::create_directory(PathOf(Path("dk_informe.html")));
  form->MenuChoose(Item("MenuQualityReport"));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_TRUE(Contains(view.errors[0].text,
                       "No se puede escribir el informe HTML " + Path("dk_informe.html")))
      << view.errors[0].text;
  EXPECT_TRUE(view.opened.empty());
  EXPECT_FALSE(form->Running());
}

TEST_F(FormMenuTest, SaveMastersWritesWhatTheCommandLineWrites) {
  Start();
  FillFrameSet();
  form->Button2Click();
  const std::string folder = dir.Dir() + "masters";
  // Cancelled: nothing.
  form->MenuChoose(Item("MenuSaveMasters"));
  ASSERT_EQ(view.folder_questions.size(), 1u);
  EXPECT_EQ(view.folder_questions[0].caption, "Guardar masters y p\xC3\xADxeles calientes");
  EXPECT_EQ(view.folder_questions[0].text, dir.Dir());  // the dark files' folder
  EXPECT_FALSE(std::filesystem::exists(PathOf(folder)));
  EXPECT_TRUE(view.errors.empty());
  // Chosen: the masters, the hot list and its mask.
  std::filesystem::create_directory(PathOf(folder));
  view.chosen_folder = folder;
  form->MenuChoose(Item("MenuSaveMasters"));
  ASSERT_TRUE(view.errors.empty()) << view.errors[0].text;
  EXPECT_EQ(view.status, "Masters y p\xC3\xADxeles calientes guardados en " + folder + kFolderEnd);
  EXPECT_EQ(view.folder_questions.back().text, dir.Dir());
  form->MenuChoose(Item("MenuSaveMasters"));  // the chooser opens in the last folder now
  EXPECT_EQ(view.folder_questions.back().text, folder + kFolderEnd);

  // The command line's files: the same frames through the same plan, in a run.
  ScratchDir other;
  Calibration cli;
  cli.State.ProgramDir = other.Dir();
  report::OutputOptions options;
  options.masters_dir = other.Dir();
  options.hot_pixels = other.File("hot_pixels.lst");
  const CalibrationInputs in = form->Inputs();
  report::RunOutputs outputs(options, in, cli);
  outputs.Prepare(other.Dir(), {});
  outputs.Attach();
  RecordingSink sink;
  cli.Proceso(outputs.StackInputs(), sink, [] {});
  for (const char* name :
       {"bias_master.fit", "thermal_master.fit", "hot_pixels.lst", "hot_pixels_mask.fit"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::is_regular_file(PathOf(folder + "/" + name)));
    EXPECT_EQ(WithoutDate(ReadBytes(folder + "/" + name)),
              WithoutDate(ReadBytes(other.File(name))));
  }
}

TEST_F(FormMenuTest, SaveMastersIntoAFolderThatCannotTakeThem) {
  Start();
  FillFrameSet();
  form->Button2Click();
  const std::string folder = dir.Dir() + "masters/";
  std::filesystem::create_directories(PathOf(folder + "bias_master.fit"));  // a folder there
  view.chosen_folder = folder;
  form->MenuChoose(Item("MenuSaveMasters"));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_TRUE(Contains(view.errors[0].text, folder + "bias_master.fit")) << view.errors[0].text;
  EXPECT_FALSE(IsFile("masters/thermal_master.fit"));  // none of the set is left
  EXPECT_FALSE(IsFile("masters/hot_pixels.lst"));
  EXPECT_FALSE(form->Running());
}

TEST_F(FormMenuTest, ProvenanceCardsGoIntoTheDarksWhenChecked) {
  Start();
  FillFrameSet();
  form->Button2Click();
  const std::string plain = ReadBytes(Path("dk_060.fit"));
  EXPECT_FALSE(Contains(plain, "HISTORY"));
  form->MenuChoose(Item("MenuProvenance"));
  form->Button2Click();
  EXPECT_EQ(view.status, kFinishedText);
  const std::string carded = ReadBytes(Path("dk_060.fit"));
  EXPECT_TRUE(Contains(carded, "HISTORY"));
  EXPECT_TRUE(Contains(carded, "NCOMBINE"));
  // Off again: the bytes of a plain run.
  form->MenuChoose(Item("MenuProvenance"));
  form->Button2Click();
  EXPECT_EQ(ReadBytes(Path("dk_060.fit")), plain);
  EXPECT_TRUE(view.errors.empty());
}

TEST_F(FormMenuTest, RejectOutliersLeavesTheOddFrameOutOfTheMasters) {
  Start();
  FillFrameSet();
  // A dark with a light leak.
  WriteFrame(view.lists[1][4], 4, 3, std::vector<uint16_t>(12, 3000), "60", "-10.0");
  form->MenuChoose(Item("MenuRejectOutliers"));
  form->Button2Click();
  EXPECT_EQ(view.status, kFinishedText);
  EXPECT_TRUE(view.errors.empty());
  // The lists without that frame, as the engine alone stacks them.
  CalibrationInputs without = form->Inputs();
  without.darks.erase(without.darks.begin() + 4);
  without.minimum_count = false;
  ScratchDir other;
  Calibration alone;
  alone.State.ProgramDir = other.Dir();
  RecordingSink sink;
  alone.Proceso(without, sink, [] {});
  EXPECT_EQ(ReadBytes(Path("dk_300.fit")), ReadBytes(other.File("dk_300.fit")));
  // Stacked, the frame would have changed them.
  ScratchDir stacked;
  Calibration with;
  with.State.ProgramDir = stacked.Dir();
  with.Proceso(form->Inputs(), sink, [] {});
  EXPECT_NE(ReadBytes(Path("dk_300.fit")), ReadBytes(stacked.File("dk_300.fit")));
  // The report of those lists says so, from the statistics the run kept.
  view.statuses.clear();
  form->MenuChoose(Item("MenuQualityReport"));
  ASSERT_TRUE(view.errors.empty()) << view.errors[0].text;
  for (const std::string& text : view.statuses) EXPECT_FALSE(Contains(text, "LEYENDO")) << text;
  EXPECT_TRUE(Contains(ReadBytes(Path("dk_informe.html")), "dark_4.fit"));
}

#endif  // CALIBRELLA_WITH_REPORTS

}  // namespace
}  // namespace calibrella::test
