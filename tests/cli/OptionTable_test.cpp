// The option table is the command line: every row is an option the parser reads, with its
// line in --help, and a row that sets an output sets the field it names.
#include "outputs/OptionTable.h"

#include <gtest/gtest.h>

#include "cli/CliArgs.h"
#include "cli/LightsCli.h"

namespace calibrella::cli {
namespace {

using Words = std::vector<std::string>;

TEST(OptionTable, EveryRowIsReadAndHasItsHelpLine) {
  const std::string help = HelpText();
  for (const report::Option& option : report::kOptions) {
    const std::string word(option.word);
    SCOPED_TRACE(word);
    if (option.For(report::kLightsCommand)) {
      // The darks for lights read theirs by the same table; --help has each line once.
      EXPECT_NE((HelpText() + LightsHelpText()).find("\n  " + word + " "), std::string::npos);
      Words lights = {"--watch", "w", word};
      if (option.takes != report::Takes::kNothing) lights.push_back("2");
      std::string error;
      ParseLightsArgs(lights, error);
      EXPECT_EQ(error.find("desconocida"), std::string::npos) << error;
      if (!option.For(report::kProcesoCommand)) continue;
    }
    EXPECT_NE(help.find("\n  " + word + " "), std::string::npos);
    Words args = {"--bias", "b", "--dark", "d", "--name", "dk"};
    if (option.input == report::Input::kBias || option.input == report::Input::kDark ||
        option.input == report::Input::kName)
      continue;  // given above already
    args.push_back(word);
    if (option.takes != report::Takes::kNothing) args.push_back(option.number ? "2" : "x.lst");
    const CliParse parse = ParseCliArgs(args);
    EXPECT_EQ(parse.error.find("opción desconocida"), std::string::npos) << parse.error;
  }
}

#ifdef CALIBRELLA_WITH_REPORTS
TEST(OptionTable, AnOutputRowSetsTheFieldItNames) {
  const CliParse parse = ParseCliArgs({"--bias", "b", "--dark", "d", "--name", "dk", "--report",
                                       "r.html", "--provenance", "--check-darks", "c.fit"});
  ASSERT_EQ(parse.action, CliAction::kRun) << parse.error;
  const report::OutputOptions& outputs = parse.options;
  EXPECT_EQ(outputs.*report::FindOption("--report")->text, "r.html");
  EXPECT_TRUE(outputs.*report::FindOption("--provenance")->flag);
  EXPECT_EQ(outputs.*report::FindOption("--check-darks")->files, Words{"c.fit"});
  EXPECT_FALSE(outputs.*report::FindOption("--reject-outliers")->flag);
}
#endif

}  // namespace
}  // namespace calibrella::cli
